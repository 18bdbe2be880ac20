"""Command line: vantaglide-release keygen | sign | manifest | verify."""
import argparse
import os
import sys

from . import ReleaseError
from .delta import DEFAULT_COUNT, DEFAULT_LEVEL, make_deltas
from .keygen import keygen
from .manifest import build_manifest, write_manifest
from .sign import sign
from .verify import verify

PROGRAM = "vantaglide-release"


def _parser():
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Sign Vantaglide packages and publish update manifests.")
    commands = parser.add_subparsers(dest="command", required=True)

    p = commands.add_parser(
        "keygen", help="make a new release key pair and print the VANTAGLIDE_UPDATER_PUBKEY value")
    p.add_argument("--dir", default=".", help="directory for the key files (default: .)")
    p.add_argument("--name", default="vantaglide-release",
                   help="file name stem: <name>.key and <name>.pub (default: vantaglide-release)")
    p.add_argument("--no-password", action="store_true",
                   help="leave the secret key unencrypted (for automated test runs)")

    p = commands.add_parser(
        "sign", help="sign packages; writes <package>.sig and prints its text")
    p.add_argument("--key", required=True, help="secret key file made by keygen")
    p.add_argument("--version",
                   help="release version: needed for an AppImage, checked against a .deb or .rpm")
    p.add_argument("packages", nargs="+", metavar="PACKAGE")

    p = commands.add_parser("manifest", help="write the release manifest")
    p.add_argument("--version", required=True, help="release version, e.g. 1.0.19")
    notes = p.add_mutually_exclusive_group()
    notes.add_argument("--notes", help="release notes")
    notes.add_argument("--notes-file", help="file holding the release notes")
    p.add_argument("--pub-date", help="RFC 3339 publication time (default: now, UTC)")
    p.add_argument("--base-url", required=True,
                   help="https address of the directory the packages are served from")
    p.add_argument("--pubkey", required=True, help="public key file made by keygen")
    p.add_argument("--deb", required=True, help="the .deb package")
    p.add_argument("--rpm", required=True, help="the .rpm package")
    p.add_argument("--appimage", help="an AppImage for copies that are neither .deb nor .rpm")
    p.add_argument("--previous", metavar="DIR",
                   help="directory of earlier released AppImages (<name>-<version>-x86_64.AppImage): "
                   "a delta to --appimage is made from each of the newest, written beside it")
    p.add_argument("--deltas", type=int, default=DEFAULT_COUNT, metavar="K",
                   help=f"how many earlier AppImages get a delta (default: {DEFAULT_COUNT}; 0: none)")
    p.add_argument("--delta-level", type=int, default=DEFAULT_LEVEL, choices=range(1, 23), metavar="N",
                   help=f"zstd level of the deltas, 1 to 22 (default: {DEFAULT_LEVEL})")
    p.add_argument("--output", required=True, help="manifest file to write")

    p = commands.add_parser(
        "verify", help="check a release as installed copies will see it; one line per platform entry")
    p.add_argument("--key", required=True, help="public key file made by keygen")
    p.add_argument("--packages",
                   help="read the packages from this directory instead of fetching their URLs")
    p.add_argument("--current-version",
                   help="also require every signed version to be newer than this one")
    p.add_argument("--previous", metavar="DIR",
                   help="directory of the earlier AppImages the deltas start from: each delta is "
                   "applied to its base and must rebuild the signed AppImage (default: --packages)")
    p.add_argument("--verifier", help="the vantaglide-release-verify program to run (default: the "
                   "one of the build tree given by --packages or holding the manifest, else of "
                   "build-release/ or build/)")
    p.add_argument("manifest", metavar="MANIFEST", help="manifest file or https URL")
    return parser


def _keygen(args):
    secret, public, value = keygen(args.dir, args.name, password=not args.no_password)
    print(f"Secret key: {secret} (keep it private)", file=sys.stderr)
    print(f"Public key: {public}", file=sys.stderr)
    print("Build with -DVANTAGLIDE_UPDATER_PUBKEY=<the line below>", file=sys.stderr)
    print(value)


def _sign(args):
    for package in args.packages:
        print(sign(args.key, package, args.version))


def _manifest(args):
    notes = args.notes
    if args.notes_file is not None:
        try:
            with open(args.notes_file, encoding="utf-8") as f:
                notes = f.read().strip()
        except OSError as e:
            raise ReleaseError(f"cannot read notes file {args.notes_file}: {e.strerror}") from None
    packages = {"deb": args.deb, "rpm": args.rpm}
    deltas = []
    if args.appimage is not None:
        packages["appimage"] = args.appimage
        if args.previous is not None and args.deltas > 0:
            deltas = make_deltas(args.appimage, args.version.lstrip("v"), args.previous, args.deltas,
                                 args.delta_level)
    elif args.previous is not None:
        raise ReleaseError("--previous makes deltas to an AppImage: give it with --appimage")
    if args.deltas < 0:
        raise ReleaseError("--deltas must be 0 or more")
    manifest = build_manifest(args.version, notes, args.pub_date, args.base_url,
                              args.pubkey, packages, deltas)
    write_manifest(args.output, manifest)
    for base_version, _, path in deltas:
        print(f"Delta from {base_version}: {path} ({os.path.getsize(path)} bytes)", file=sys.stderr)
    print(f"Wrote {os.path.abspath(args.output)} for version {manifest['version']}",
          file=sys.stderr)


def _verify(args):
    return verify(args.key, args.manifest, args.packages, args.current_version, args.verifier,
                  args.previous)


def main(argv):
    args = _parser().parse_args(argv)
    handlers = {"keygen": _keygen, "sign": _sign, "manifest": _manifest, "verify": _verify}
    try:
        status = handlers[args.command](args)
    except ReleaseError as e:
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        name = f" {e.filename}" if e.filename else ""
        print(f"{PROGRAM}: {e.strerror}{name}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return status or 0
