// The compiled cell-model record against the constants kept as data in
// tests/engine/data/cellModelParams.tsv: every entry's value, and its name at its index (the
// C++ table lists its values by position only, so a value slipped into the wrong place shows as
// a value under the wrong name).
#include "engine/CellModelParams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Row
{
    int index;
    std::string name;
    std::string valueText;
};

std::string dataPath()
{
    return std::string (MORVAST_SOURCE_DIR) + "/tests/engine/data/cellModelParams.tsv";
}

std::vector<Row> readRows()
{
    std::vector<Row> rows;
    std::ifstream in (dataPath());
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        Row row;
        std::string indexText;
        std::getline (fields, indexText, '\t');
        std::getline (fields, row.name, '\t');
        std::getline (fields, row.valueText, '\t');
        row.index = std::atoi (indexText.c_str());
        rows.push_back (row);
    }
    return rows;
}
} // namespace

TEST (CellModelParams, EveryEntryMatchesTheConstantsTable)
{
    const auto rows = readRows();
    ASSERT_EQ (rows.size(), 195u) << "data file " << dataPath();

    const morvast::CellModelParams model;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Row& row = rows[i];
        ASSERT_EQ (row.index, (int) i) << "rows must run 0..194 in order";
        char* end = nullptr;
        const float expected = std::strtof (row.valueText.c_str(), &end);
        ASSERT_NE (end, row.valueText.c_str()) << "unreadable value at entry " << i;

        EXPECT_EQ (model[row.index], expected) << "entry " << row.index << " (" << row.name << ")";
        // The names come from the same list as the enum indices that the derivation reads,
        // so a matching name at every entry also proves every index.
        const char* name = morvast::CellModelParams::nameOf (row.index);
        ASSERT_NE (name, nullptr) << "entry " << row.index;
        EXPECT_EQ (std::string (name), row.name) << "entry " << row.index;
    }
}

TEST (CellModelParams, NamesOutsideTheRecordAreNull)
{
    EXPECT_EQ (morvast::CellModelParams::nameOf (-1), nullptr);
    EXPECT_EQ (morvast::CellModelParams::nameOf (195), nullptr);
}
