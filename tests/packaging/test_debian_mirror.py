"""The Debian archive the test roots are made from comes only from this
machine's own apt sources, in either of apt's formats; without one the
root's maker stops with a line that says so."""
import os
import tempfile
import unittest
from unittest import mock

import debian_root


class MirrorFromAptSources(unittest.TestCase):
    def mirror_with(self, files):
        """mirror() on a machine whose apt sources are files ({name: text};
        "sources.list" is the main file, any other name is in the .d directory)."""
        with tempfile.TemporaryDirectory() as etc:
            listed = os.path.join(etc, "sources.list")
            directory = os.path.join(etc, "sources.list.d")
            os.mkdir(directory)
            for name, text in files.items():
                with open(listed if name == "sources.list" else os.path.join(directory, name), "w") as f:
                    f.write(text)
            with mock.patch.object(debian_root, "APT_SOURCES", listed), \
                    mock.patch.object(debian_root, "APT_SOURCES_DIR", directory):
                return debian_root.mirror()

    def test_the_archive_is_taken_from_the_machines_sources(self):
        cases = [  # (name, apt source files, the archive)
            ("one-line format", {"sources.list": "deb http://mirror.test/debian bookworm main\n"},
             "http://mirror.test/debian"),
            ("one-line format with options and comments",
             {"sources.list": "# deb http://old.test/debian bookworm main\n"
                              "deb-src http://src.test/debian bookworm main\n"
                              "deb [arch=amd64 signed-by=/k.gpg] https://mirror.test/debian/ bookworm main\n"},
             "https://mirror.test/debian/"),
            ("security archive first, then the main one",
             {"a.list": "deb http://mirror.test/debian-security bookworm-security main\n",
              "b.list": "deb http://mirror.test/debian bookworm main\n"},
             "http://mirror.test/debian"),
            ("deb822 format",
             {"debian.sources": "Types: deb\nURIs: http://mirror.test/debian\nSuites: bookworm\n"
                                "Components: main\n\nTypes: deb\nURIs: http://mirror.test/debian-security\n"},
             "http://mirror.test/debian"),
            ("deb822: disabled and source-only stanzas are passed over",
             {"debian.sources": "Types: deb\nURIs: http://off.test/debian\nEnabled: no\n\n"
                                "Types: deb-src\nURIs: http://src.test/debian\n\n"
                                "Types: deb deb-src\nURIs: http://on.test/debian\n"},
             "http://on.test/debian"),
            ("files of other names are not apt's", {"x.list.disabled": "deb http://off.test/debian a main\n",
                                                     "y.list": "deb http://on.test/debian a main\n"},
             "http://on.test/debian"),
        ]
        for name, files, archive in cases:
            with self.subTest(name):
                self.assertEqual(self.mirror_with(files), archive)

    def test_without_a_debian_archive_the_maker_says_so(self):
        for name, files in [("no sources", {}),
                            ("only other archives", {"sources.list": "deb http://mirror.test/ubuntu jammy main\n",
                                                     "node.sources": "Types: deb\nURIs: https://node.test/x\n"})]:
            with self.subTest(name), self.assertRaises(RuntimeError) as raised:
                self.mirror_with(files)
            self.assertIn("no Debian archive in this machine's apt sources", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
