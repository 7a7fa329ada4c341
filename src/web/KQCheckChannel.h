// Channel normalisation of the web call frame.
#pragma once

// The channel a call of the user means: the user's number for a channel <= 0 when the user
// is real (userId > 0); any other channel as given.
int NormalisedChannel(int userId, int channel);

// Replaces a channel <= 0 by the user's number when the user is real (userId > 0), and
// logs the replacement. Any other channel stays as given.
void CheckChannel(int userId, int& channel);
