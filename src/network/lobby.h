#pragma once
// A lobby kept in the network manager's list and updated once per network
// update.

namespace torven {

class ILobby {
public:
    virtual ~ILobby() = default;
    virtual void update(float dt) = 0;
};

}  // namespace torven
