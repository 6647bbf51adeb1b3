#!/usr/bin/env python3
"""Makes a folder of media once per machine and ffmpeg version, in the fixture
cache the tests' ffmpegMake keeps (testing/FixtureCache.cpp: same folder,
locks and pruning), so a fresh clone copies it instead of encoding it again.

    python3 scripts/fixture-cache.py OUTPUT_FOLDER KEY_FILE... -- COMMAND...

runs COMMAND with a fresh folder as its last argument, keeps what it wrote
there as one archive named by a hash of ffmpeg's version and the KEY_FILEs
(their names and bytes: the scripts that decide the media), and copies the
files into OUTPUT_FOLDER. Later runs with the same key only copy. With
HALVEX_FIXTURE_CACHE "off", or without a working ffmpeg, COMMAND writes
into OUTPUT_FOLDER itself.
"""
import errno
import fcntl
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

VERSION_PREFIX = "ffmpeg-"


def hash_of(texts):
    """FNV-1a over the texts, each closed by a separator, as 16 hex digits:
    the hash the tests' cache names its folders and fixtures by."""
    value = 0xCBF29CE484222325
    for text in texts:
        for byte in text:
            value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        value = ((value ^ 0xFF) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return format(value, "016x")


def cache_folder():
    """The cache's folder of the ffmpeg on PATH, or None."""
    setting = os.environ.get("HALVEX_FIXTURE_CACHE", "")
    if setting == "off":
        return None
    if setting:
        base = setting
    elif os.environ.get("XDG_CACHE_HOME", "").startswith("/"):
        base = os.path.join(os.environ["XDG_CACHE_HOME"], "halvex-fixtures")
    elif os.environ.get("HOME", "").startswith("/"):
        base = os.path.join(os.environ["HOME"], ".cache", "halvex-fixtures")
    else:
        return None
    try:
        version = subprocess.run(["ffmpeg", "-version"], capture_output=True, check=False)
    except OSError:
        return None
    if version.returncode != 0 or not version.stdout:
        return None
    folder = os.path.join(base, VERSION_PREFIX + hash_of([version.stdout]))
    os.makedirs(folder, exist_ok=True)
    return folder


def lock(path):
    """The fixture's lock. A pruner removes a lock file while holding it, so a
    lock won on a file no longer under its name is taken again."""
    for _ in range(8):
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        fcntl.flock(fd, fcntl.LOCK_EX)
        try:
            held, named = os.fstat(fd), os.stat(path)
            if (held.st_dev, held.st_ino) == (named.st_dev, named.st_ino):
                return fd
        except OSError as error:
            if error.errno != errno.ENOENT:
                raise
        os.close(fd)
    raise OSError(f"fixture lock {path} not taken")


def key_of(key_files):
    texts = []
    for name in key_files:
        with open(name, "rb") as file:
            texts += [name.encode(), file.read()]
    return hash_of(texts)


def make(folder, output, key_files, command):
    key = key_of(key_files)
    kept = os.path.join(folder, key + ".tar")
    lock_file = os.path.join(folder, key + ".lock")
    fd = lock(lock_file)
    try:
        if os.path.exists(kept):
            # Used now: the pruning of unused fixtures passes it over.
            os.utime(kept)
            os.utime(lock_file)
        else:
            with tempfile.TemporaryDirectory(dir=folder, prefix=key + ".part-") as made:
                code = subprocess.call([*command, made])
                if code != 0:
                    return code
                partial = os.path.join(folder, f"{key}.part-{os.getpid()}.tar")
                with tarfile.open(partial, "w") as archive:
                    for name in sorted(os.listdir(made)):
                        archive.add(os.path.join(made, name), arcname=name)
                os.rename(partial, kept)
        os.makedirs(output, exist_ok=True)
        with tarfile.open(kept) as archive:
            # Only what this script archived: plain names, files and folders.
            members = [m for m in archive.getmembers()
                       if (m.isfile() or m.isdir()) and not m.name.startswith("/")
                       and ".." not in m.name.split("/")]
            archive.extractall(output, members=members)
    finally:
        os.close(fd)
    return 0


def main(arguments):
    if "--" not in arguments or arguments.index("--") < 1 or arguments[-1] == "--":
        print(__doc__, file=sys.stderr)
        return 2
    split = arguments.index("--")
    output, key_files, command = arguments[0], arguments[1:split], arguments[split + 1:]
    folder = cache_folder()
    if folder is None:
        os.makedirs(output, exist_ok=True)
        return subprocess.call([*command, output])
    return make(folder, output, key_files, command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
