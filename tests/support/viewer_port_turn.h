#pragma once
// A program that a test starts chooses its viewer's port as the program
// does: 127.0.0.1:7824 when a test bind succeeds. Two programs starting side
// by side can both find it free; the viewer that binds second ends, and its
// restarts on the same port fail until recovery gives up. A test holds this
// turn (a file lock shared by every test process) from the program's start
// until its viewer listens, so that one program at a time chooses its port.
namespace corvane::test {

class ViewerPortTurn {
public:
    // Waits for the turn.
    ViewerPortTurn();
    ~ViewerPortTurn();
    ViewerPortTurn(const ViewerPortTurn&) = delete;
    ViewerPortTurn& operator=(const ViewerPortTurn&) = delete;

private:
    int fd_ = -1;
};

}  // namespace corvane::test
