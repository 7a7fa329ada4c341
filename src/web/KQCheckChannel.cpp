#include "web/KQCheckChannel.h"

#include "platform/KQLog.h"

int NormalisedChannel(int userId, int channel) {
    return userId > 0 && channel <= 0 ? userId : channel;
}

void CheckChannel(int userId, int& channel) {
    if (NormalisedChannel(userId, channel) != channel) {
        KQLogLine("\tWebsite input an invalid channel(%d), then use userId(%d) as channel instead.",
                  channel, userId);
        channel = userId;
    }
}
