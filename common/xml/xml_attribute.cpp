/*
 * Keeps an element's attributes in records reused across elements: Add overwrites stored records
 * and appends only past them, so the array grows to the most attributes any one element had.
 */
#include "common/xml/xml_attribute.h"

#include <stdexcept>

const XmlAttribute& XmlAttributeList::At(size_t index) const {
    if (index >= records_.size()) {
        throw std::invalid_argument("XmlAttributeList: index outside the records");
    }
    return records_[index];
}

void XmlAttributeList::Add(std::u16string_view name, std::u16string_view value) {
    if (count_ < records_.size()) {
        records_[count_].name.assign(name);
        records_[count_].value.assign(value);
    } else {
        records_.push_back(XmlAttribute{std::u16string(name), std::u16string(value)});
    }
    ++count_;
}
