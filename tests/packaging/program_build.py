"""An extra build tree of the program with other settings and versions."""
import os
import subprocess


def run_logged(command, log_path):
    """Runs a command with its output in log_path; fails with the log's end."""
    with open(log_path, "a") as log:
        log.write("$ " + " ".join(command) + "\n")
        log.flush()
        result = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        with open(log_path) as log:
            tail = log.read()[-4000:]
        raise RuntimeError(f"{command[0]} failed ({result.returncode}):\n{tail}")


def build_program(source_dir, build_dir, version, settings, log_path):
    """Configures (again) and builds the program and its packaging files.
    Reusing build_dir across runs keeps later builds incremental."""
    defines = [f"-D{name}={value}" for name, value in settings.items()]
    run_logged(["cmake", "-S", source_dir, "-B", build_dir, "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=Release", "-DVANTAGLIDE_BUILD_TESTS=OFF",
                f"-DVANTAGLIDE_VERSION={version}", *defines], log_path)
    run_logged(["cmake", "--build", build_dir, "-j2"], log_path)


def make_packages(build_dir, out_dir, generators, log_path):
    os.makedirs(out_dir, exist_ok=True)
    run_logged(["cpack", "-G", generators, "-B", out_dir,
                "--config", os.path.join(build_dir, "CPackConfig.cmake")], log_path)
