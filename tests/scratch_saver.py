"""The built talvenna-saver in a scratch home of its own, for the script
tests: HOME, the XDG folders and the folder it starts in all lie under one
folder of the test's, and no proxy of the caller's environment reaches it.
"""

import os
import subprocess
import time

# The one writer of a scratch settings store, which the shell tests and the
# demo source too.
SETTINGS_WRITER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "scratch_settings.sh")


def tree(path):
    """{relative name: bytes, or None for a folder}; None when `path` is
    not a directory (or is a link)."""
    if not os.path.isdir(path) or os.path.islink(path):
        return None
    found = {}
    for root, dirs, files in os.walk(path):
        rel = os.path.relpath(root, path)
        for d in dirs:
            found[os.path.normpath(os.path.join(rel, d))] = None
        for f in files:
            with open(os.path.join(root, f), "rb") as fh:
                found[os.path.normpath(os.path.join(rel, f))] = fh.read()
    return found


def without_own_path(files, path):
    """`files` of tree() with `path` taken out of every file, since pages
    hold the absolute paths of their local copies."""
    own = path.encode()
    return {name: None if data is None else data.replace(own, b"@")
            for name, data in files.items()}


class ScratchSaver:
    """talvenna-saver of `build_dir` with its home under `top`; `env` adds
    to or overrides its environment."""

    def __init__(self, build_dir, top, **env):
        self.exe = os.path.join(build_dir, "talvenna-saver")
        # Started in a folder of its own, as a launcher starts it anywhere.
        self.cwd = os.path.join(top, "cwd")
        self.config = os.path.join(top, "config")
        self.data = os.path.join(top, "data", "Talvenna Screen Saver",
                                 "talvenna-saver", "Data")
        os.makedirs(self.cwd)
        # A home that exists, as a user's does: without one the session
        # bus that D-Bus starts for an X display on demand cannot note its
        # address there, and every client of the toolkit waits 3 s for it.
        os.makedirs(os.path.join(top, "home"), mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("http_proxy", "https_proxy",
                                         "all_proxy", "no_proxy")}
        self.env.update(HOME=os.path.join(top, "home"),
                        XDG_CACHE_HOME=os.path.join(top, "cache"),
                        XDG_STATE_HOME=os.path.join(top, "state"),
                        XDG_CONFIG_HOME=self.config,
                        XDG_DATA_HOME=os.path.join(top, "data"), **env)

    def dir(self, i):
        """Data directory `i` of the rotation."""
        return os.path.join(self.data, str(i))

    def write_settings(self, *lines):
        """Its settings store, holding `lines` ("Name=type:value")."""
        subprocess.run(["bash", "-c", '. "$0" && talvenna_write_settings "$@"',
                        SETTINGS_WRITER, self.config,
                        os.path.basename(self.exe), *lines], check=True)

    def start(self, arg, proxy):
        """Starts the program with `arg` in a session of its own, with
        `proxy` as its HTTP proxy; standard error is a pipe."""
        return subprocess.Popen([self.exe, arg], cwd=self.cwd,
                                env=dict(self.env, http_proxy=proxy),
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE,
                                start_new_session=True)

    def run(self, proxy, timeout_sec):
        """One whole -D run, killed after `timeout_sec`: its exit status,
        standard error and seconds."""
        started = time.monotonic()
        proc = self.start("-D", proxy)
        try:
            _, err = proc.communicate(timeout=timeout_sec)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
        return (proc.returncode, err.decode(errors="replace"),
                time.monotonic() - started)
