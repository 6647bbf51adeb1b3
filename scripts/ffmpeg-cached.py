#!/usr/bin/env python3
"""Runs ffmpeg through the machine's fixture cache, the one the tests' ffmpegMake
keeps (testing/FixtureCache.cpp): same folder, keys, names and locks, so the
fuzz seeds and the fill media the build makes are encoded once per machine and
ffmpeg version instead of in every fresh clone.

    python3 scripts/ffmpeg-cached.py ARGUMENTS... OUTPUT

takes ffmpeg's own arguments, the output file last. A run that the arguments
alone do not decide (an input file, a second output, a pipe) runs ffmpeg as
it is, and so does every run when HALVEX_FIXTURE_CACHE is "off".
"""
import errno
import fcntl
import os
import shutil
import subprocess
import sys

HASH_DIGITS = 16
VERSION_PREFIX = "ffmpeg-"


def hash_of(texts):
    """FNV-1a over the texts, each closed by a separator, as 16 hex digits."""
    value = 0xCBF29CE484222325
    for text in texts:
        for byte in text:
            value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        value = ((value ^ 0xFF) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return format(value, "016x")


def cache_folder():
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


def made_from_arguments_alone(arguments, output):
    """True when nothing but the arguments decides the one output file."""
    if output == "-" or output.startswith("pipe:") or not os.path.isdir(os.path.dirname(output) or "."):
        return False
    for argument in arguments:
        if argument == "-" or argument.startswith("pipe:") or os.path.lexists(argument):
            return False
        # Another output, or an input a test has yet to write.
        if "/" in argument and os.path.isdir(os.path.dirname(argument)):
            return False
    return True


def lock(path):
    """The fixture's lock, retaken when a pruner removed the file meanwhile."""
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


def main(arguments):
    if not arguments:
        return subprocess.call(["ffmpeg"])
    output, options = arguments[-1], arguments[:-1]
    folder = cache_folder() if made_from_arguments_alone(options, output) else None
    if folder is None:
        return subprocess.call(["ffmpeg", *arguments])
    extension = os.path.splitext(os.path.basename(output))[1]
    key = hash_of([text.encode() for text in ["ffmpeg", *options, extension]])
    kept = os.path.join(folder, key + extension)
    lock_file = os.path.join(folder, key + ".lock")
    fd = lock(lock_file)
    try:
        if os.path.exists(kept):
            # Used now: the pruning of unused fixtures passes it over.
            os.utime(kept)
            os.utime(lock_file)
        else:
            partial = os.path.join(folder, f"{key}.part-{os.getpid()}{extension}")
            code = subprocess.call(["ffmpeg", *options, partial])
            if code != 0:
                if os.path.exists(partial):
                    os.remove(partial)
                return code
            os.rename(partial, kept)
        shutil.copyfile(kept, output)
    finally:
        os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
