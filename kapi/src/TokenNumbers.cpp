// TokenNumbers.cpp - the mapping of (server life, server's token ID) to the
// token IDs of this process.
#include "TokenNumbers.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qxkapi {

namespace {

// Numbers for keys whose server number was taken already: counted down from
// the top of the positive int range (callers keep token IDs in an int), in
// the server's steps of 16, far above where the server's counter (0x20000000
// up by 16 per key) ever gets.
constexpr std::uint32_t kFirstOwnNumber = 0x7FFFFFF0u;
constexpr std::uint32_t kOwnNumberStep = 16;

struct Numbers {
    std::mutex lock;
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::uint32_t> byKey;
    std::unordered_map<std::uint32_t, WireToken> byNumber;
    std::uint32_t nextOwn = kFirstOwnNumber;

    bool Taken(std::uint32_t number) const { return number == 0 || byNumber.count(number) != 0; }

    std::uint32_t OwnNumber()
    {
        while (Taken(nextOwn) && nextOwn > kOwnNumberStep)
            nextOwn -= kOwnNumberStep;
        const std::uint32_t number = nextOwn;
        nextOwn -= kOwnNumberStep;
        return number;
    }
};

Numbers& Issued()
{
    static Numbers numbers;
    return numbers;
}

}  // namespace

unsigned long TokenNumberOf(std::uint64_t life, std::uint32_t wireID)
{
    Numbers& issued = Issued();
    std::lock_guard<std::mutex> guard(issued.lock);
    const auto key = std::make_pair(life, wireID);
    const auto found = issued.byKey.find(key);
    if (found != issued.byKey.end())
        return found->second;
    const std::uint32_t number = issued.Taken(wireID) ? issued.OwnNumber() : wireID;
    issued.byKey.emplace(key, number);
    issued.byNumber.emplace(number, WireToken{life, wireID});
    return number;
}

bool WireTokenOf(unsigned long tokenID, WireToken* key)
{
    if (tokenID == 0 || tokenID > 0xFFFFFFFFul)
        return false;
    Numbers& issued = Issued();
    std::lock_guard<std::mutex> guard(issued.lock);
    const auto found = issued.byNumber.find(static_cast<std::uint32_t>(tokenID));
    if (found == issued.byNumber.end())
        return false;
    *key = found->second;
    return true;
}

}  // namespace qxkapi
