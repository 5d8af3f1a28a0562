// An object that lives as long as the process: built in place, in storage of its own, and never
// destroyed. A process that ends by exit or by a signal while other threads still use an object
// must not destroy it at exit and pull it from under them.
#pragma once

#include <new>
#include <utility>

namespace service::base {

template <class T>
class Immortal {
  public:
    template <class... Args>
    explicit Immortal(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace service::base
