#pragma once

class CServer;

// What the tree-list frames ask of the window that holds them, the main
// dialog. The frames queue these calls (IClientUi::Post), so each runs after
// the operation that asked for it, as a posted window message did.
class ITreeListOwner {
public:
    // Filters and rebuilds the source list; keepRows: the server and volume
    // rows stay and only the movies are added again.
    virtual void FillSourceTree(bool keepRows) = 0;
    // Reloads a destination list from the control server.
    virtual void ShowDestinationServer(CServer* server) = 0;
    // Filters and rebuilds a destination list from the movies held.
    virtual void FillDestinationServer(CServer* server) = 0;
    // A double click in a list.
    virtual void OnListDoubleClick() = 0;

protected:
    ~ITreeListOwner() = default;
};
