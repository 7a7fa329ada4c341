"""Where the kernel clients' windows live on Linux, as the library's window layer resolves
it, and the longest folder under which their sockets can be named."""
import os

# Every window of the library and of its kernel clients listens on a socket named
# <endpoint directory>/<handle name>, bound first under a hidden name one byte longer: a
# path that must fit, with its terminating zero, into the 108 bytes of a socket address.
SOCKET_PATH_BYTES = 108
HIDDEN_ENDPOINT_NAME_BYTES = len("/.w-") + 16
# The longest endpoint directory whose sockets can be named.
LONGEST_ENDPOINT_DIRECTORY = SOCKET_PATH_BYTES - 1 - HIDDEN_ENDPOINT_NAME_BYTES
# What a namespace adds to the window directory (XDG_RUNTIME_DIR): "/kqwindows/n-" and the
# site's name, at most 32 bytes long.
NAMESPACE_FOLDER = "/kqwindows/n-"
LONGEST_SITE = 32


def window_directory(site):
    """The endpoint directory of the kernel clients' windows in the namespace `site` (empty:
    the default one), as the library's window layer on Linux resolves it."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    base = (runtime + "/kqwindows" if runtime.startswith("/")
            else "/tmp/kqwindows-%d" % os.geteuid())
    return base + "/n-" + site if site else base


def check_window_directory(site):
    """Refuses (ValueError) an endpoint directory too long for the windows' socket names,
    with which no kernel client could ever be reached."""
    if os.name != "posix":
        return
    folder = window_directory(site)
    longest = LONGEST_ENDPOINT_DIRECTORY
    if len(os.fsencode(folder)) > longest:
        raise ValueError("the kernel clients' window directory %s takes %d bytes, more than "
                         "the %d its socket names leave room for; give XDG_RUNTIME_DIR a "
                         "shorter folder" % (folder, len(os.fsencode(folder)), longest))
