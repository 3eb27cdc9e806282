// The open camera handles. A handle is the address of its CameraControl; the
// registry keeps the controllers in the order they were opened and hands out
// pins: a pinned controller stays alive until the pin is dropped, so a call
// that is still running when its camera is closed never runs on a destroyed
// object, and a call with a handle that was closed (or never opened) is told
// so instead of reaching freed memory.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CameraControl;

class CHandleRegistry {
 public:
  // Keeps one controller alive while it is held; empty when the handle was
  // unknown. Movable, not copyable; the last pin of a closing handle wakes
  // the closer.
  class Pin {
   public:
    Pin() = default;
    Pin(Pin&& other) noexcept;
    Pin& operator=(Pin&& other) noexcept;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() { Reset(); }

    explicit operator bool() const { return m_ctrl != nullptr; }
    CameraControl* get() const { return m_ctrl.get(); }
    CameraControl* operator->() const { return m_ctrl.get(); }
    CameraControl& operator*() const { return *m_ctrl; }
    void Reset();

   private:
    friend class CHandleRegistry;
    Pin(CHandleRegistry* registry, std::shared_ptr<CameraControl> ctrl)
        : m_registry(registry), m_ctrl(std::move(ctrl)) {}

    CHandleRegistry* m_registry = nullptr;
    std::shared_ptr<CameraControl> m_ctrl;
  };

  CHandleRegistry() = default;
  CHandleRegistry(const CHandleRegistry&) = delete;
  CHandleRegistry& operator=(const CHandleRegistry&) = delete;

  static void* HandleOf(const CameraControl* ctrl) {
    return const_cast<void*>(static_cast<const void*>(ctrl));
  }

  // Lists a controller under its address (at the end).
  void Add(std::shared_ptr<CameraControl> ctrl);
  // Pins the listed controller of `handle`; empty for a null, unknown or
  // closing handle.
  Pin Acquire(void* handle);
  bool Contains(void* handle) const;
  size_t Size() const;
  // Handles in the order they were opened.
  std::vector<void*> Handles() const;

  enum class UnlistResult { kUnlisted, kUnknown, kPinnedByCaller };
  // Unlists `handle` at once: later Acquire calls fail. A thread that itself
  // holds a pin of the handle could never wait for it: kPinnedByCaller, and
  // the handle stays listed.
  UnlistResult Unlist(void* handle);
  // Waits until every pin of an unlisted handle has been dropped and returns
  // the last share (empty when the handle was not unlisted).
  std::shared_ptr<CameraControl> WaitUnpinned(void* handle);
  // Unlists every handle without waiting; the shares go to `out`, last
  // opened first.
  void RemoveAll(std::vector<std::shared_ptr<CameraControl>>& out);

 private:
  struct Entry {
    std::shared_ptr<CameraControl> ctrl;
    std::vector<std::thread::id> pinners;  // one id per pin held
    bool closing = false;
  };
  using EntryList = std::list<Entry>;

  EntryList::iterator Find(void* handle);
  EntryList::const_iterator Find(void* handle) const;
  void Release(CameraControl* ctrl);

  mutable std::mutex m_lock;
  std::condition_variable m_unpinned;
  EntryList m_entries;
};
