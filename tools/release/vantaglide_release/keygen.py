"""keygen: a new minisign key pair for signing releases."""
import base64
import os
import shutil
import tempfile

from . import ReleaseError, minisign

# The program expects the base64 of the whole .pub file: two lines of 56
# characters each.
PUBKEY_SETTING_LENGTH = 152


def pubkey_setting(public_path):
    """The VANTAGLIDE_UPDATER_PUBKEY value for a minisign public key file."""
    with open(public_path, "rb") as f:
        value = base64.b64encode(f.read()).decode("ascii")
    if len(value) != PUBKEY_SETTING_LENGTH:
        raise ReleaseError(f"not a minisign public key file: {public_path}")
    return value


def normalize_public_key(public_path):
    """Rewrites the comment line as "minisign public key: " and the key id in
    16 hex digits, so that both lines are 56 characters and the setting value
    is always 152 base64 characters without padding. minisign writes no colon
    and drops leading zeros of the id; the comment is not part of the key."""
    with open(public_path, "rb") as f:
        lines = f.read().split(b"\n")
    try:
        blob = base64.b64decode(lines[1], validate=True)
    except (IndexError, ValueError):
        blob = b""
    if len(blob) != 42:
        raise ReleaseError(f"not a minisign public key file: {public_path}")
    key_id = int.from_bytes(blob[2:10], "little")
    text = f"untrusted comment: minisign public key: {key_id:016X}\n{lines[1].decode()}\n"
    with open(public_path, "w", encoding="ascii") as f:
        f.write(text)


def keygen(directory, name, password):
    """Makes <name>.key and <name>.pub in directory; returns the setting value.
    Existing keys are never replaced: losing the old secret key would strand
    every installed copy built with its public half."""
    if not os.path.isdir(directory):
        raise ReleaseError(f"key directory does not exist: {directory}")
    secret = os.path.join(directory, name + ".key")
    public = os.path.join(directory, name + ".pub")
    for path in (secret, public):
        if os.path.lexists(path):
            raise ReleaseError(f"key file already exists: {path}")

    # Both files appear together or not at all.
    staging = tempfile.mkdtemp(dir=directory, prefix=".keygen-")
    try:
        staged_secret = os.path.join(staging, "key")
        staged_public = os.path.join(staging, "pub")
        minisign.generate(staged_public, staged_secret, password)
        normalize_public_key(staged_public)
        os.chmod(staged_secret, 0o600)
        os.chmod(staged_public, 0o644)
        value = pubkey_setting(staged_public)
        os.rename(staged_public, public)
        os.rename(staged_secret, secret)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return secret, public, value
