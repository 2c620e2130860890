// The settings records of a run's devices, one of each record type: a device's record is
// found by its type, and one that was never set holds the record's own defaults.
#pragma once

#include <any>
#include <map>
#include <typeindex>

namespace pcsim {

class DeviceRecords {
  public:
    template <class Record> Record& get() {
        std::any& record = records_[std::type_index(typeid(Record))];
        if (!record.has_value())
            record = Record{};
        return std::any_cast<Record&>(record);
    }
    template <class Record> const Record& get() const {
        static const Record defaults{};
        const auto it = records_.find(std::type_index(typeid(Record)));
        return it == records_.end() ? defaults : std::any_cast<const Record&>(it->second);
    }

  private:
    std::map<std::type_index, std::any> records_;
};

} // namespace pcsim
