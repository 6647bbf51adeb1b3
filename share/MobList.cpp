/*
 * Keeps mob records in a singly linked list that owns its nodes and appends at the tail. The walk
 * and the duplicate check of addMob share one cursor.
 */
#include "MobList.h"

#include "TolvernLog.h"
#include "tnLogModule.h"

MobList::~MobList() {
    while (m_head) {
        Node* next = m_head->next;
        delete m_head;
        m_head = next;
    }
}

bool MobList::addMob(const MyMobID& record) {
    // A head without a tail is a list broken elsewhere: leave it alone.
    if (m_head && !m_tail) return false;
    // The duplicate check moves the shared cursor, so the caller's place is put back on both ways
    // out, before the throw as well.
    Node* const saved = m_cursor;
    for (MyMobID* listed = first(); listed; listed = next()) {
        if (listed->sameIdentity(record)) {
            m_cursor = saved;
            TL_WriteLog(5, tnLogModule().c_str(), L"Trying to add a new mob to list - found a duplicate");
            throw tnMobExists(*listed);
        }
    }
    m_cursor = saved;
    TL_WriteLog(7, tnLogModule().c_str(), L"Adding mob to mob list");
    auto* node = new Node{record, nullptr};
    node->record.magic = MyMobID::kMagic;
    if (m_tail) {
        m_tail->next = node;
    } else {
        m_head = node;
    }
    m_tail = node;
    return true;
}

MyMobID* MobList::first() {
    if (!m_head) return nullptr;
    m_cursor = m_head;
    if (!m_cursor->record.isValid()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"*** Get first mob not a valid mob");
        return nullptr;
    }
    return &m_cursor->record;
}

MyMobID* MobList::next() {
    // At the end the cursor stays on the last node, so a record appended later is found by the
    // next call.
    if (!m_cursor || !m_cursor->next) return nullptr;
    m_cursor = m_cursor->next;
    if (!m_cursor->record.isValid()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"*** Get next mob not a valid mob");
        return nullptr;
    }
    return &m_cursor->record;
}
