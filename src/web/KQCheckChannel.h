// Channel normalisation of the web call frame.
#pragma once

// Replaces a channel <= 0 by the user's number when the user is real (userId > 0), and
// logs the replacement. Any other channel stays as given.
void CheckChannel(int userId, int& channel);
