// The interface's names of the layer's operations against the grant table:
// one name per table entry, both ways.
#include "configuration/noms_operations.hpp"

#include <gtest/gtest.h>

#include <set>

#include "configuration/permissions.hpp"

namespace velto::configuration {
namespace {

TEST(NomsOperations, UnNomParOperationConnueDeLaTable) {
  std::set<std::string> vus_greffon, vus_table;
  for (const auto& n : noms_operations()) {
    auto greffon = std::string(n.greffon) + "|" + std::string(n.operation);
    auto table = std::string(n.facilite) + ":" + std::string(n.nom);
    EXPECT_TRUE(vus_greffon.insert(greffon).second) << greffon;
    EXPECT_TRUE(vus_table.insert(table).second) << table;
    EXPECT_TRUE(permissions::operation_connue(table)) << greffon << " → " << table;
    EXPECT_EQ(operation_de_greffon(greffon), table);
    EXPECT_EQ(greffon_de_operation(table), greffon);
  }
  // Every operation of the table, granted or not, has its interface name.
  for (const auto& f : permissions::facilites()) {
    for (auto op : f.accordees) EXPECT_TRUE(vus_table.contains(std::string(f.nom) + ":" + std::string(op))) << op;
    for (auto op : f.refusees) EXPECT_TRUE(vus_table.contains(std::string(f.nom) + ":" + std::string(op))) << op;
  }
}

TEST(NomsOperations, NomsInconnus) {
  for (std::string_view n : {"", "window", "window|", "|minimize", "window|Minimize", "window|minimize ",
                             "fenetres|minimiser", "inconnu|rien"})
    EXPECT_EQ(operation_de_greffon(n), "") << n;
  EXPECT_EQ(operation_de_greffon("window|minimize"), "fenetres:minimiser");
  EXPECT_EQ(operation_de_greffon("store|load"), "stockage:charger");
}

}  // namespace
}  // namespace velto::configuration
