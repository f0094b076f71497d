#pragma once
// The orders one IBKR connection knows without the order stream: those placed
// through it, as they were sent, and those of the open-orders snapshots, as
// TWS reported them. TWS may refuse a placed order with a notice alone (no
// OPEN_ORDER), and reports an order that was open before the connect with
// ORDER_STATUS alone; the order stream then shows it from what is kept here.
// Its lock is held only to copy.

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ibkr/tws/wire_records.hpp"

namespace vossmark::ibkr {

class KnownOrders {
public:
    // Keeps the order under its id (a later one replaces it).
    void add(const tws::OpenOrder& order) {
        std::lock_guard lock(mu_);
        orders_.insert_or_assign(order.order_id, order);
    }
    void remove(int order_id) {
        std::lock_guard lock(mu_);
        orders_.erase(order_id);
    }
    void add_all(const std::vector<tws::OpenOrder>& orders) {
        std::lock_guard lock(mu_);
        for (const auto& order : orders) orders_.insert_or_assign(order.order_id, order);
    }
    std::optional<tws::OpenOrder> find(int order_id) const {
        std::lock_guard lock(mu_);
        auto it = orders_.find(order_id);
        if (it == orders_.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex mu_;
    std::map<int, tws::OpenOrder> orders_;
};

}  // namespace vossmark::ibkr
