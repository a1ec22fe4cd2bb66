"""Choosing the platform half of each *_linux.cpp / *_windows.cpp pair."""

def platform_sources(patterns, exclude = []):
    """The files matching `patterns`, with only this platform's half of each pair.

    `patterns` are globs ending in `*.cpp`; the portable files come from them
    as they are, the `_linux`/`_windows` files by the target platform, as the
    `windows` config_setting of the calling package tells it.
    """
    halves = {
        "linux": [p.replace("*.cpp", "*_linux.cpp") for p in patterns],
        "windows": [p.replace("*.cpp", "*_windows.cpp") for p in patterns],
    }
    return native.glob(
        patterns,
        exclude = exclude + halves["linux"] + halves["windows"],
    ) + select({
        ":windows": native.glob(halves["windows"], exclude = exclude),
        "//conditions:default": native.glob(halves["linux"], exclude = exclude),
    })
