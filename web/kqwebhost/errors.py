"""The error every route raises: an HTTP status, a readable message and the field at fault."""


class HttpError(Exception):
    def __init__(self, status, message, field=None):
        super().__init__(message)
        self.status = status
        self.message = message
        self.field = field


class TooLarge(Exception):
    """A request body went over the host's limit while it was read."""
