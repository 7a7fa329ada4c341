"""What the store's tests share: a signed-in user of a host, a box anywhere."""
from hostprocess import User

BOX = {"point": [0, 0, 0], "secondPoint": [10, 0, 0], "thirdPoint": [0, 20, 0],
       "fourthPoint": [0, 0, 30]}


def signed_in(host, name):
    u = User(host.url)
    status, answer = u.sign_in(name)
    assert status == 200, answer
    return u


def box_at(x):
    return {"point": [x, 0, 0], "secondPoint": [x + 10, 0, 0], "thirdPoint": [x, 10, 0],
            "fourthPoint": [x, 0, 10]}


def open_file(user, channel, name):
    """The answer to OpenFile of a file in the channel's folder, as a new document."""
    return user.call(channel, "OpenFile", firstText=name, secondText="", thirdText="")[1]
