// Loading the module: entry points, refusals, the registered unit kinds and
// the module's exported symbols.
#include "support/harness.h"

#include "engine/error.h"
#include "processors/detectors.h"
#include "processors/freeze.h"
#include "processors/transient.h"
#include "tools/graph/unit_catalog.h"
#include "unit_plans.h"
#include "wavelet/dwt.h"
#include "wavelet/idwt.h"

#include <dlfcn.h>
#include <elf.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using norvane::Error;
using norvane::Module;
using norvane::test::module;

namespace {

// Checks the built plug-in in several ways: through the instance that module() returns, through a
// second copy opened by hand with dlopen, as raw ELF bytes, and through fixture modules that must
// be refused. The list from kinds() is compared by index with a fixed table, then with the catalog
// and the validator's plans, so registration order is part of what is tested. Helpers at the top
// read a file's dynamic symbols and build fixture paths.
struct ExpectedKind {
    const char *name;
    std::size_t state_size;
    // Not derivable from state_size: WT_ModulusSum has a state struct of its own and yet no
    // destructor.
    bool has_destructor;
};

// Names of the symbols that an ELF shared object defines and exports.
std::set<std::string> exported_symbols(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The pointers below all point into image, so it has to live until the names are
    // copied out.
    const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(image.data());
    // e_shoff counts bytes from the start of the file, so it is added before the cast.
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(image.data() + header->e_shoff);
    std::set<std::string> names;
    for (int s = 0; s < header->e_shnum; ++s) {
        // The dynamic symbol table is the one the loader resolves against; the ordinary one would
        // also list internal names.
        if (sections[s].sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the section holding its strings, and each
        // st_name is a byte offset into that section.
        const char *strings = image.data() + sections[sections[s].sh_link].sh_offset;
        const auto *symbols = reinterpret_cast<const Elf64_Sym *>(image.data() + sections[s].sh_offset);
        const std::size_t count = sections[s].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of an ELF symbol table is a reserved null symbol.
        for (std::size_t i = 1; i < count; ++i) {
            const int binding = ELF64_ST_BIND(symbols[i].st_info);
            // Undefined entries are imports. Weak definitions count as exports because the loader
            // can bind to them too, as with C++ inline functions.
            if (symbols[i].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            names.insert(strings + symbols[i].st_name);
        }
    }
    return names;
}

std::string fixture(const char *name) { return std::string(NORVANE_FIXTURE_DIR) + "/" + name; }

} // namespace

TEST(Registration, ThirteenKindsInOrderWithSizesDestructorsAndZeroFlags) {
    const ExpectedKind expected[] = {
        {"DWT", sizeof(DWT), true},
        {"IDWT", sizeof(IDWT), true},
        {"WT_MagAbove", sizeof(UnitHeader), false},
        {"WT_MagBelow", sizeof(UnitHeader), false},
        {"WT_MagClip", sizeof(UnitHeader), false},
        {"WT_SoftThreshold", sizeof(UnitHeader), false},
        {"WT_FilterScale", sizeof(UnitHeader), false},
        {"WT_Mul", sizeof(UnitHeader), false},
        {"WT_TimeWipe", sizeof(UnitHeader), false},
        {"WT_Freeze", sizeof(WT_Freeze), true},
        {"WT_Onset", sizeof(WT_Onset), true},
        {"WT_Transient", sizeof(WT_Transient), true},
        {"WT_ModulusSum", sizeof(WT_ModulusSum), false},
    };
    const auto &kinds = module().kinds();
    // Fatal, because the loop runs to kinds.size() and would index past the table if the module
    // registered more.
    ASSERT_EQ(kinds.size(), std::size(expected));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(kinds[i].name, expected[i].name);
        EXPECT_EQ(kinds[i].state_size, expected[i].state_size);
        EXPECT_EQ(kinds[i].dtor != nullptr, expected[i].has_destructor);
        EXPECT_NE(kinds[i].ctor, nullptr);
        EXPECT_EQ(kinds[i].flags, 0u);
    }
    EXPECT_EQ(module().find("dwt"), nullptr) << "names are matched in their exact letter case";
}

// What a new unit needs besides its registration, found from the module
// itself so that none of it can be forgotten: the catalog's entry (labels,
// defaults, `norvane units`), the validator's plan for each of its
// parameters, and its section of the units reference.
TEST(Registration, EveryRegisteredUnitHasItsCatalogEntryValidatorPlanAndReference) {
    std::ifstream reference(std::string(NORVANE_SOURCE_DIR) + "/docs/units.md");
    const std::string units_md((std::istreambuf_iterator<char>(reference)), std::istreambuf_iterator<char>());
    // A file that failed to open also reads as empty, so this stops the test before every section
    // is reported missing.
    ASSERT_FALSE(units_md.empty());
    EXPECT_NO_THROW(norvane::check_catalog_covers(module()));
    const auto &kinds = module().kinds();
    // Equal sizes also make the indexing by i in the loop valid for the catalog, as the next check
    // does for the plans.
    ASSERT_EQ(norvane::unit_catalog().size(), kinds.size()) << "the catalog describes a unit the module lacks";
    ASSERT_EQ(norvane::validate::unit_plans().size(), kinds.size()) << "the validator plans a unit the module lacks";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string &name = kinds[i].name;
        SCOPED_TRACE(name);
        EXPECT_EQ(norvane::unit_catalog()[i].name, name) << "the catalog keeps the registration order";
        EXPECT_EQ(norvane::validate::unit_plans()[i].name, name) << "the plans keep the registration order";
        const norvane::UnitInfo *info = norvane::find_unit_info(name);
        const norvane::validate::UnitPlan *plan = norvane::validate::find_plan(name);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(plan, nullptr);
        // DWT and IDWT take their inputs from the validator's configuration.
        if (plan->role != norvane::validate::Role::analysis && plan->role != norvane::validate::Role::resynthesis) {
            // Planned parameters and chain inputs together must account for every catalog input:
            // two parameters and one chain input need an entry with three.
            EXPECT_EQ(plan->params.size() + static_cast<std::size_t>(norvane::validate::chain_inputs(*plan)),
                      info->inputs.size())
                << "the plan draws values for some of the unit's inputs only";
        }
        // The newlines on both sides require the whole heading line to match, so a longer heading
        // that merely starts with the name does not count.
        EXPECT_NE(units_md.find("\n## " + name + "\n"), std::string::npos) << "docs/units.md has no section for it";
    }
}

TEST(Registration, EntryPointsAnswerBeforeLoad) {
    // A private copy of the file gets its own, never loaded, instance.
    const auto copy = std::filesystem::temp_directory_path() / ("norvane_unloaded_" + std::to_string(getpid()) + ".so");
    std::filesystem::copy_file(NORVANE_MODULE_PATH, copy, std::filesystem::copy_options::overwrite_existing);
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
    // the copy's symbols from serving other libraries.
    void *handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto api_version = reinterpret_cast<int (*)()>(dlsym(handle, "api_version"));
    auto server_type = reinterpret_cast<int (*)()>(dlsym(handle, "server_type"));
    ASSERT_TRUE(api_version && server_type);
    EXPECT_EQ(api_version(), 2);
    EXPECT_EQ(server_type(), 0);
    // Both function pointers are invalid from here on.
    dlclose(handle);
    std::filesystem::remove(copy);
    EXPECT_EQ(module().api_version(), 2);
    EXPECT_EQ(module().server_type(), 0);
}

TEST(Registration, ExportsOnlyTheThreeEntryPoints) {
    // Comparing whole sets catches a missing entry point as well as an extra symbol.
    EXPECT_EQ(exported_symbols(NORVANE_MODULE_PATH), (std::set<std::string>{"api_version", "load", "server_type"}));
}

TEST(Registration, HostRefusesModulesItCannotSpeakTo) {
    struct Case {
        const char *file;
        const char *message_part;
    };
    const Case cases[] = {
        {"fixture_bad_version.so", "plug-in interface version 3, this host speaks version 2"},
        {"fixture_bad_server.so", "server type 1, this host is server type 0"},
        {"fixture_bad_load.so", "entry point 'load' is missing"},
        {"no_such_module.so", "cannot load module"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        try {
            Module::open(fixture(c.file));
            // Reached only if open() returned. The failure is non-fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "module was accepted";
        } catch (const Error &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message_part), std::string::npos) << what;
            EXPECT_NE(what.find(c.file), std::string::npos) << "the message names the file: " << what;
        }
    }
}
