/*
 * Normalises the channel in place: user 7 with channel 0 leaves with channel 7, while user 0 keeps
 * channel 0.
 */
#include "web/KQCheckChannel.h"

#include "platform/KQLog.h"

void CheckChannel(int userId, int& channel) {
    if (userId > 0 && channel <= 0) {
        // Logged before the assignment, while channel still holds the rejected number.
        KQLogLine("\tWebsite input an invalid channel(%d), then use userId(%d) as channel instead.",
                  channel, userId);
        channel = userId;
    }
}
