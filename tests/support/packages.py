"""Small real .deb and .rpm files, made by the real package tools, for the
update and release tests."""
import os
import subprocess


def make_deb(directory, version):
    """A minimal vantaglide .deb of the given version, built by dpkg-deb."""
    root = os.path.join(directory, f"deb-root-{version}")
    os.makedirs(os.path.join(root, "DEBIAN"))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write(f"Package: vantaglide\nVersion: {version}\nArchitecture: amd64\n"
                "Maintainer: Test <test@example.invalid>\n"
                "Description: test package\n")
    path = os.path.join(directory, f"vantaglide_{version}_amd64.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, path],
                   check=True, capture_output=True)
    return path


def make_rpm(directory, version):
    """A minimal vantaglide .rpm of the given version, built by rpmbuild."""
    top = os.path.join(directory, f"rpm-top-{version}")
    os.makedirs(top)
    recipe = os.path.join(top, "vantaglide-package.rpmrecipe")
    with open(recipe, "w") as f:
        f.write(f"Name: vantaglide\nVersion: {version}\nRelease: 1\n"
                "Summary: test package\nLicense: none\n"
                "%description\ntest package\n%files\n")
    subprocess.run(["rpmbuild", "-bb", "--define", f"_topdir {top}",
                    "--define", "_build_id_links none", recipe],
                   check=True, capture_output=True)
    for dirpath, _, names in os.walk(os.path.join(top, "RPMS")):
        for name in names:
            path = os.path.join(directory, name)
            os.rename(os.path.join(dirpath, name), path)
            return path
    raise RuntimeError("rpmbuild made no package")
