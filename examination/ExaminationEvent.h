#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace divari {

// One kind of event of the examination core and those who follow it.
// Subscribers are added on the core's thread before the core runs; they are
// called on that thread, in the order they subscribed.
template <typename... Args> class ExaminationEvent {
public:
    using Subscriber = std::function<void(Args...)>;

    void subscribe(Subscriber subscriber) { subscribers_.push_back(std::move(subscriber)); }

    void operator()(const Args &...args) const
    {
        for (const Subscriber &subscriber : subscribers_)
            subscriber(args...);
    }

private:
    std::vector<Subscriber> subscribers_;
};

} // namespace divari
