"""A test that cannot run here is skipped on a developer's machine, but fails
under CI: a missing capability must never pass as green.

CI counts as set when the variable holds a value other than "", "0" and
"false" (any case); tests/support/required.hpp reads it the same way."""

import os


def under_ci(environ=os.environ):
    return environ.get("CI", "").strip().lower() not in ("", "0", "false")


def require(test, condition, why):
    if condition:
        return
    if under_ci():
        test.fail("cannot run here, and CI requires every test to run: " + why)
    test.skipTest(why)
