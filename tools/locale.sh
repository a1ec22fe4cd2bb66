# The locale every script of this project runs in, whatever the caller's
# (none at all on a minimal machine, C, or a UTF-8 one). Sourced, by sh and
# bash alike:
#   . "$(dirname "$0")/locale.sh"
# Wine maps non-ASCII Windows file names to the Linux file system through the
# locale's character set, so it needs a UTF-8 one; C.UTF-8 comes with the C
# library on every Debian 12, no locales package needed. The compiler cache
# hashes these variables into every key, so builds from any script, started
# from any shell, share their results.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE LC_CTYPE LC_MESSAGES
