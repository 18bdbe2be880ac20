"""Release tooling of the Vantaglide desktop client."""


class ReleaseError(Exception):
    """A failure reported to the user as one line."""
