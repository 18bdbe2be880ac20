"""A test that cannot run here is skipped on a developer's machine, but fails
under CI (where CI is set): a missing capability must never pass as green."""

import os


def require(test, condition, why):
    if condition:
        return
    if os.environ.get("CI"):
        test.fail("cannot run here, and CI requires every test to run: " + why)
    test.skipTest(why)
