#include "pack/input/checked_input.hpp"

#include "pack/common/posix_file.hpp"
#include "pack/input/input_rules.hpp"
#include "pack/input/stored_order.hpp"

#include <utility>

namespace vellumary::pack {

Result<std::vector<InputFile>> checked_input(const std::filesystem::path& folder,
                                             const std::optional<std::filesystem::path>& order_list,
                                             std::vector<std::string>* empty_folders)
{
    std::vector<InputFile> files = VELLUMARY_TRY(scan_input_folder(folder, empty_folders));
    VELLUMARY_CHECK(check_input_files(files));
    if (!order_list)
        return default_order(std::move(files));
    const std::string list_text = VELLUMARY_TRY(read_text_file(*order_list));
    return listed_order(std::move(files), list_text, order_list->native());
}

}  // namespace vellumary::pack
