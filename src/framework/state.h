#pragma once
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vorn::kiln {

// Values the application places under management, one per type, shared by every thread.
class StateStore {
public:
    // Keeps the first value of a type; a second one is refused (returns false).
    template <typename T, typename... Args>
    bool emplace(Args&&... args) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = values_.try_emplace(typeid(T), nullptr);
        if (!inserted) return false;
        it->second = std::make_shared<T>(std::forward<Args>(args)...);
        return true;
    }
    template <typename T>
    bool manage(T value) {
        return emplace<T>(std::move(value));
    }

    template <typename T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(typeid(T));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}
