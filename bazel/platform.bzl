"""Choosing the platform half of each *_posix.cpp / *_windows.cpp pair."""

def platform_sources(patterns, exclude = []):
    """The files matching `patterns`, with only this platform's half of each pair.

    `patterns` are globs ending in `*.cpp`; the portable files come from them
    as they are, the `_posix`/`_windows` files by the target platform, as the
    `windows` config_setting of the calling package tells it.
    """
    halves = {
        "posix": [p.replace("*.cpp", "*_posix.cpp") for p in patterns],
        "windows": [p.replace("*.cpp", "*_windows.cpp") for p in patterns],
    }
    return native.glob(
        patterns,
        exclude = exclude + halves["posix"] + halves["windows"],
    ) + select({
        ":windows": native.glob(halves["windows"], exclude = exclude),
        "//conditions:default": native.glob(halves["posix"], exclude = exclude),
    })
