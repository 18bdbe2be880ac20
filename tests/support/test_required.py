"""The CI rule of the Python tests follows the table the C++ tests read too."""

import json
import os
import unittest

from required import under_ci

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ci_values.json")


class UnderCi(unittest.TestCase):
    def test_every_value_of_the_shared_table_means_the_same(self):
        with open(TABLE) as f:
            cases = json.load(f)["cases"]
        self.assertGreaterEqual(len(cases), 10)
        for case in cases:
            environ = {} if case["value"] is None else {"CI": case["value"]}
            with self.subTest(value=case["value"]):
                self.assertEqual(under_ci(environ), case["ci"])


if __name__ == "__main__":
    unittest.main()
