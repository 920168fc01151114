// The record tables against the records they describe: every member has a
// row (a member without one would be left out of the pickled state), and
// every optional argument's default, written as Python source for the
// signature, reads back as the member's initial value.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "confined/run_options_table.hpp"
#include "core/params2d_table.hpp"
#include "core/params3d_table.hpp"
#include "fd/runs/snap_stats3d_table.hpp"
#include "fd/runs/snap_stats_table.hpp"
#include "mesh/mesh_params_table.hpp"
#include "topology/defect_info_table.hpp"

namespace {

namespace kr = kestrin::records;

struct Place {
    std::ptrdiff_t offset;
    std::size_t size, align;
    const char* name;
};

// The rows' members by their places in a T.
template <class T>
std::vector<Place> places() {
    const T probe{};
    std::vector<Place> v;
    kr::for_each_row(kr::table_of<T>(), [&]<class R>(const R& row) {
        if constexpr (kr::is_row<R>) {
            using V = typename R::Value;
            const auto at = reinterpret_cast<const char*>(&(probe.*R::member)) - reinterpret_cast<const char*>(&probe);
            v.push_back({at, sizeof(V), alignof(V), row.name});
        }
    });
    std::ranges::sort(v, {}, &Place::offset);
    return v;
}

// Between the rows' members, and after the last, there is only padding:
// less room than the next member's alignment (the record's, at the end).
template <class T>
void expect_a_row_for_every_member() {
    const char* record = kr::table_of<T>().name;
    std::ptrdiff_t end = 0;
    for (const Place& p : places<T>()) {
        EXPECT_GE(p.offset, end) << record << ": two rows share the member before " << p.name;
        EXPECT_LT(p.offset - end, static_cast<std::ptrdiff_t>(p.align))
            << record << ": a member without a row before " << p.name;
        end = std::max(end, p.offset + static_cast<std::ptrdiff_t>(p.size));
    }
    EXPECT_LT(static_cast<std::ptrdiff_t>(sizeof(T)) - end, static_cast<std::ptrdiff_t>(alignof(T)))
        << record << ": a member without a row at the end";
}

TEST(RecordTables, EveryMemberOfEveryRecordHasARow) {
    expect_a_row_for_every_member<kestrin::ActiveNematicParams>();
    expect_a_row_for_every_member<kestrin::ActiveNematicParams3D>();
    expect_a_row_for_every_member<kestrin::fd::SnapStats>();
    expect_a_row_for_every_member<kestrin::fd::BechStats>();
    expect_a_row_for_every_member<kestrin::fd::LineStats>();
    expect_a_row_for_every_member<kestrin::fd::SnapStats3D>();
    expect_a_row_for_every_member<kestrin::fd::BechStats3D>();
    expect_a_row_for_every_member<kestrin::topology::DefectInfo>();
    expect_a_row_for_every_member<kestrin::mesh::MeshParams>();
    expect_a_row_for_every_member<kestrin::confined::ConfinedRunOptions>();
}

// Records with a member left out of their tables: the check above must see them.
struct Forgotten {
    double a = 0;
    double forgotten = 0;
    bool flag = false;
};
struct ForgottenLast {
    double a = 0;
    bool flag = false;
    double forgotten = 0;
};

}  // namespace

template <>
struct kestrin::records::TableOf<Forgotten> {
    static constexpr auto table =
        records::table<Forgotten>("Forgotten", field<&Forgotten::a>("a", ""), field<&Forgotten::flag>("flag", ""));
};
template <>
struct kestrin::records::TableOf<ForgottenLast> {
    static constexpr auto table = records::table<ForgottenLast>("ForgottenLast", field<&ForgottenLast::a>("a", ""),
                                                                field<&ForgottenLast::flag>("flag", ""));
};

namespace {

TEST(RecordTables, AMemberWithoutARowIsFound) {
    EXPECT_NONFATAL_FAILURE(expect_a_row_for_every_member<Forgotten>(),
                            "Forgotten: a member without a row before flag");
    EXPECT_NONFATAL_FAILURE(expect_a_row_for_every_member<ForgottenLast>(),
                            "ForgottenLast: a member without a row at the end");
}

// The default's Python source against the member's initial value, bit for bit.
bool reads_back(const char* text, bool none_keeps, double v) {
    if (none_keeps) return std::strcmp(text, "None") == 0;
    char* end = nullptr;
    const double d = std::strtod(text, &end);
    return *end == '\0' && std::memcmp(&d, &v, sizeof d) == 0;
}
bool reads_back(const char* text, bool, std::uint64_t v) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    return *end == '\0' && n == v;
}
bool reads_back(const char* text, bool, bool v) { return std::strcmp(text, v ? "True" : "False") == 0; }
bool reads_back(const char* text, bool, const std::optional<double>& v) { return !v && std::strcmp(text, "None") == 0; }
bool reads_back(const char* text, bool, const std::string& v) { return text == "'" + v + "'"; }
// A type whose default has no Python form here (no constructor takes one).
template <class V>
bool reads_back(const char*, bool, const V&) {
    return false;
}

template <class T>
void expect_defaults_read_back() {
    const T initial{};
    int optional = 0;
    kr::for_each_row(kr::table_of<T>(), [&]<class R>(const R& row) {
        if constexpr (kr::is_row<R>) {
            if (row.arg != kr::Arg::optional) return;
            ++optional;
            EXPECT_TRUE(reads_back(row.default_text, row.none_keeps, initial.*R::member))
                << kr::table_of<T>().name << "." << row.name << " = " << row.default_text;
        }
    });
    EXPECT_GT(optional, 0);
}

TEST(RecordTables, DefaultsInTheSignaturesAreTheMembersInitialValues) {
    expect_defaults_read_back<kestrin::ActiveNematicParams>();
    expect_defaults_read_back<kestrin::ActiveNematicParams3D>();
    expect_defaults_read_back<kestrin::mesh::MeshParams>();
    expect_defaults_read_back<kestrin::confined::ConfinedRunOptions>();
}

}  // namespace
