"""What the store's tests share: whether the library tells its clients' launches, and a
signed-in user of a host."""
import ctypes
import os

from hostprocess import User

BOX = {"point": [0, 0, 0], "secondPoint": [10, 0, 0], "thirdPoint": [0, 20, 0],
       "fourthPoint": [0, 0, 30]}


def library_counts_launches():
    """Whether the library has KQWeb_GetClientLaunchCount (and the model file its history):
    without it the host can notice a new client only where it ended it itself."""
    path = os.environ.get("KQWEB_LIBRARY")
    if not path:
        return False
    return hasattr(ctypes.CDLL(path), "KQWeb_GetClientLaunchCount")


def signed_in(host, name):
    u = User(host.url)
    status, answer = u.sign_in(name)
    assert status == 200, answer
    return u


def box_at(x):
    return {"point": [x, 0, 0], "secondPoint": [x + 10, 0, 0], "thirdPoint": [x, 10, 0],
            "fourthPoint": [x, 0, 10]}
