#pragma once

// One settable field of a scene description: its key, type, range and meaning, and how it is
// read from and written into the preset that owns it. Tables of them describe, read back and
// fill every preset from Python dictionaries.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Utility/PathType.h"
#include "Utility/Spectrum.h"
#include "Utility/Vector2.h"

namespace pyzendral {

constexpr double kAny = std::numeric_limits<double>::infinity();

template <class Owner>
struct Field {
    const char* key;
    // "float", "int", "bool", "string", "float[N]", "int[N]", "bool[N]"; a trailing "[]" makes it a
    // list of any length of those ("float[]" numbers, "float[3][]" RGB triples).
    const char* type;
    double lo, hi;  // range of every number
    const char* doc;
    std::function<pybind11::object(const Owner&)> get;
    std::function<void(Owner&, const std::vector<double>&, const std::string&)> set;
    std::vector<std::string> choices;  // strings only: the accepted values, any case
};

// The numbers of a value (flattened) or its text, or an error text naming what was expected.
std::string readValue(const pybind11::handle& value, const std::string& type, double lo, double hi,
                      const std::vector<std::string>& choices, std::vector<double>& numbers, std::string& text);

template <class Owner, class T>
Field<Owner> number(const char* key, const char* type, double lo, double hi, const char* doc, T Owner::*member)
{
    return {key, type, lo, hi, doc, [member](const Owner& o) { return pybind11::cast(o.*member); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) { o.*member = static_cast<T>(v[0]); }};
}

template <class Owner>
Field<Owner> text(const char* key, const char* doc, std::string Owner::*member, std::vector<std::string> choices = {})
{
    return {key, "string", 0, 0, doc, [member](const Owner& o) { return pybind11::cast(o.*member); },
            [member](Owner& o, const std::vector<double>&, const std::string& s) { o.*member = s; }, std::move(choices)};
}

template <class Owner, class T, std::size_t N>
Field<Owner> array(const char* key, const char* type, double lo, double hi, const char* doc,
                   std::array<T, N> Owner::*member)
{
    return {key, type, lo, hi, doc,
            [member](const Owner& o) { return pybind11::cast(std::vector<T>((o.*member).begin(), (o.*member).end())); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) {
                for (std::size_t i = 0; i < N; ++i)
                    (o.*member)[i] = static_cast<T>(v[i]);
            }};
}

template <class Owner>
Field<Owner> colour(const char* key, const char* doc, ZendralAlgorithm::Spectrum3 Owner::*member)
{
    return {key, "float[3]", 0.0, kAny, doc,
            [member](const Owner& o) { return pybind11::cast(std::vector<float>{(o.*member).r, (o.*member).g, (o.*member).b}); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) {
                o.*member = {float(v[0]), float(v[1]), float(v[2])};
            }};
}

template <class Owner>
Field<Owner> pair(const char* key, double lo, double hi, const char* doc, ZendralAlgorithm::Vector2<float> Owner::*member)
{
    return {key, "float[2]", lo, hi, doc,
            [member](const Owner& o) { return pybind11::cast(std::vector<float>{(o.*member).x, (o.*member).y}); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) { o.*member = {float(v[0]), float(v[1])}; }};
}

// An integer enumeration stored as its own type (a channel, a path type).
template <class Owner, class Enum>
Field<Owner> enumeration(const char* key, double lo, double hi, const char* doc, Enum Owner::*member)
{
    return {key, "int", lo, hi, doc, [member](const Owner& o) { return pybind11::cast(static_cast<int>(o.*member)); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) { o.*member = static_cast<Enum>(int(v[0])); }};
}

template <class Owner>
Field<Owner> pathType(const char* key, const char* doc, ZendralAlgorithm::PathType Owner::*member)
{
    return enumeration(key, 0, 2, doc, member);
}

// A list of any length: one number per node.
template <class Owner>
Field<Owner> numbers(const char* key, double lo, double hi, const char* doc, std::vector<float> Owner::*member)
{
    return {key, "float[]", lo, hi, doc, [member](const Owner& o) { return pybind11::cast(o.*member); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) {
                (o.*member).assign(v.begin(), v.end());
            }};
}

// A list of any length: one RGB triple per node.
template <class Owner>
Field<Owner> colours(const char* key, double lo, double hi, const char* doc,
                     std::vector<ZendralAlgorithm::Spectrum3> Owner::*member)
{
    return {key, "float[3][]", lo, hi, doc,
            [member](const Owner& o) {
                pybind11::list out;
                for (const ZendralAlgorithm::Spectrum3& c : o.*member)
                    out.append(pybind11::cast(std::vector<float>{c.r, c.g, c.b}));
                return pybind11::object(out);
            },
            [member](Owner& o, const std::vector<double>& v, const std::string&) {
                (o.*member).clear();
                for (std::size_t i = 0; i + 2 < v.size(); i += 3)
                    (o.*member).push_back({float(v[i]), float(v[i + 1]), float(v[i + 2])});
            }};
}

template <class Owner>
pybind11::dict describe(const std::vector<Field<Owner>>& fields)
{
    pybind11::dict out;
    for (const auto& f : fields) {
        pybind11::dict d;
        d["type"] = f.type;
        d["doc"] = f.doc;
        const std::string type = f.type;
        if (type != "string" && type.rfind("bool", 0) != 0)
            d["range"] = pybind11::make_tuple(f.lo, f.hi);
        if (!f.choices.empty())
            d["choices"] = pybind11::cast(f.choices);
        out[f.key] = d;
    }
    return out;
}

template <class Owner>
pybind11::dict values(const std::vector<Field<Owner>>& fields, const Owner& owner)
{
    pybind11::dict out;
    for (const auto& f : fields)
        out[f.key] = f.get(owner);
    return out;
}

// Reads one table into owner (or, without owner, only checks it); returns the first mistake
// as "table.key: what".
template <class Owner>
std::string fill(const std::string& table, const std::vector<Field<Owner>>& fields, const pybind11::handle& value,
                 Owner* owner)
{
    if (!pybind11::isinstance<pybind11::dict>(value))
        return table + ": expected a table";
    for (const auto& [keyHandle, item] : pybind11::reinterpret_borrow<pybind11::dict>(value)) {
        const std::string key = pybind11::str(keyHandle);
        const Field<Owner>* field = nullptr;
        for (const auto& f : fields)
            if (key == f.key)
                field = &f;
        if (!field)
            return table + "." + key + ": unknown key";
        std::vector<double> numbers;
        std::string text;
        const std::string error = readValue(item, field->type, field->lo, field->hi, field->choices, numbers, text);
        if (!error.empty())
            return table + "." + key + ": " + error;
        if (owner)
            field->set(*owner, numbers, text);
    }
    return "";
}

// An array of tables: each entry starts as prototype and takes its table's keys.
template <class Owner>
std::string fillList(const std::string& table, const std::vector<Field<Owner>>& fields, const pybind11::handle& value,
                     std::vector<Owner>& out, const Owner& prototype = Owner())
{
    if (!pybind11::isinstance<pybind11::list>(value))
        return table + ": expected a list of tables";
    for (const pybind11::handle item : value) {
        const std::string error = fill(table, fields, item, &out.emplace_back(prototype));
        if (!error.empty())
            return error;
    }
    return "";
}

template <class Owner>
pybind11::list valuesList(const std::vector<Field<Owner>>& fields, const std::vector<Owner>& owners)
{
    pybind11::list out;
    for (const Owner& owner : owners)
        out.append(values(fields, owner));
    return out;
}

}  // namespace pyzendral
