#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

// The hand-over of a log writer: any number of threads hand entries over, one
// taker (a job on the writer's serial queue) takes them all at once, in the
// order they were handed over. A caller pays one allocation and one
// compare-and-swap: callers on many threads (the engine's, on air) do not
// meet on a lock entry by entry. Only the entry that finds the list empty
// takes one, once a batch, to queue the taker's job.
//
// The entry that finds the list empty has the taker's job queued (the post
// function given to handOver, which queues takeAll with the ticket it is
// given); the others do not. The job is queued before that entry becomes
// visible, and takes nothing before it is there, so:
//   a wait on the writer's queue that starts after handOver returns ends
//   after the entry is taken,
// also while another thread is halfway through handing one over.
//
// How: jobs are queued in the order of their tickets (under m_postMutex, taken
// once per batch, never by a caller whose entry joins a batch already waiting),
// and the job with ticket t takes only once t of the entries that queued a job
// are in the list. So whenever the list holds entries, a job queued before the
// first of them went in has still to take them: if c such entries were in
// before it, job c + 1 was queued by then (its ticket is at most the first
// one's, or one of the c is later) and cannot take before one more is in.
template <typename T>
class HandOverList
{
public:
    using Ticket = std::uint64_t;

    HandOverList() = default;
    HandOverList(const HandOverList &) = delete;
    HandOverList &operator=(const HandOverList &) = delete;

    ~HandOverList()
    {
        Node *node = m_head.load(std::memory_order_acquire);
        while (node) {
            Node *next = node->next;
            delete node;
            node = next;
        }
    }

    // Any thread. post(ticket) queues a job on the writer's serial queue that
    // calls takeAll(ticket, ...); it is called only when the list is empty.
    template <typename Post>
    void handOver(T value, Post &&post)
    {
        Node *node = new Node {std::move(value), nullptr};
        Node *head = m_head.load(std::memory_order_acquire);
        bool posted = false;
        for (;;) {
            if (!head && !posted) {
                std::lock_guard lock(m_postMutex);
                post(++m_ticketsGiven);
                posted = true;
            }
            node->next = head;
            if (m_head.compare_exchange_weak(head, node, std::memory_order_acq_rel, std::memory_order_acquire))
                break;
        }
        if (posted)
            m_postedEntriesIn.fetch_add(1, std::memory_order_release);
    }

    // The taker only: how many entries wait now. Counts only the entries
    // added since it last counted.
    std::size_t waitingCount()
    {
        Node *const head = m_head.load(std::memory_order_acquire);
        std::size_t added = 0;
        for (Node *node = head; node && node != m_countedHead; node = node->next)
            ++added;
        m_countedHead = head;
        m_counted += added;
        return m_counted;
    }

    // The taker only, in job ticket's turn: calls each(T &&) for every entry
    // waiting, oldest first, and removes them.
    template <typename Each>
    void takeAll(Ticket ticket, Each &&each)
    {
        // Whoever queued this job, or one before it, is putting its entry in
        // just now: a few instructions, or a preemption of that thread.
        for (int attempt = 0; m_postedEntriesIn.load(std::memory_order_acquire) < ticket; ++attempt) {
            if (attempt < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        Node *node = m_head.exchange(nullptr, std::memory_order_acq_rel);
        m_countedHead = nullptr;
        m_counted = 0;
        // Newest first as taken: turned round into the order handed over.
        Node *oldest = nullptr;
        while (node) {
            Node *next = node->next;
            node->next = oldest;
            oldest = node;
            node = next;
        }
        while (oldest) {
            Node *next = oldest->next;
            each(std::move(oldest->value));
            delete oldest;
            oldest = next;
        }
    }

private:
    struct Node {
        T value;
        Node *next;
    };

    std::atomic<Node *> m_head {nullptr};
    // Entries that queued a job and are in the list (or were taken).
    std::atomic<Ticket> m_postedEntriesIn {0};
    std::mutex m_postMutex;
    Ticket m_ticketsGiven = 0; // under m_postMutex

    // The taker's count of waiting entries, up to m_countedHead.
    Node *m_countedHead = nullptr;
    std::size_t m_counted = 0;
};
