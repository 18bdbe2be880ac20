"""An extra build tree of the program with other settings and versions."""
import os
import shutil
import subprocess
import time

# Paths under the checkout are hashed relative to it, so the tests' own
# trees hit the compiler cache entries of every other tree of this checkout
# (scripts/common.sh sets the same for the scripts' trees).
os.environ.setdefault("CCACHE_BASEDIR", os.environ.get("VG_SOURCE_DIR", os.getcwd()))
os.environ.setdefault("CCACHE_NOHASHDIR", "1")


def compiler_cache_settings():
    """CMake settings that compile through ccache when it is installed."""
    if not shutil.which("ccache"):
        return []
    return ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]


def build_environment():
    """The environment with the compilers' heaps in huge pages, as
    scripts/common.sh builds: a tenth to a fifth off each compile where
    the kernel gives huge pages only on request."""
    environment = dict(os.environ)
    tunables = environment.get("GLIBC_TUNABLES")
    environment["GLIBC_TUNABLES"] = (tunables + ":" if tunables else "") + "glibc.malloc.hugetlb=1"
    return environment


def run_logged(command, log_path):
    """Runs a command with its output and wall time in log_path, in the
    build environment; fails with the log's end."""
    with open(log_path, "a") as log:
        log.write("$ " + " ".join(command) + "\n")
        log.flush()
        started = time.monotonic()
        result = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, env=build_environment())
        log.write("(%.0f s)\n" % (time.monotonic() - started))
    if result.returncode != 0:
        with open(log_path) as log:
            tail = log.read()[-4000:]
        raise RuntimeError(f"{command[0]} failed ({result.returncode}):\n{tail}")


def build_program(source_dir, build_dir, version, settings, log_path):
    """Configures (again) and builds the program and its packaging files.
    Reusing build_dir across runs keeps later builds incremental."""
    defines = [f"-D{name}={value}" for name, value in settings.items()]
    run_logged(["cmake", "-S", source_dir, "-B", build_dir, "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=Release", "-DVANTAGLIDE_BUILD_TESTS=OFF", *compiler_cache_settings(),
                f"-DVANTAGLIDE_VERSION={version}", *defines], log_path)
    run_logged(["cmake", "--build", build_dir, "-j2"], log_path)


def make_packages(build_dir, out_dir, generators, log_path):
    os.makedirs(out_dir, exist_ok=True)
    run_logged(["cpack", "-G", generators, "-B", out_dir,
                "--config", os.path.join(build_dir, "CPackConfig.cmake")], log_path)
