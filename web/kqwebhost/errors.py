"""The error every route raises: an HTTP status, a readable message and the field at fault."""
import math


class HttpError(Exception):
    def __init__(self, status, message, field=None):
        super().__init__(message)
        self.status = status
        self.message = message
        self.field = field
        self.headers = None

    def retry(self, seconds):
        """Answers with Retry-After (whole seconds, at least 1)."""
        self.headers = {"Retry-After": str(max(1, math.ceil(seconds)))}
        return self


class TooLarge(Exception):
    """A request body went over the host's limit while it was read."""
