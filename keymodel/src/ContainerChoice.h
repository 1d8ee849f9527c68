// ContainerChoice.h - choosing a container to cover when the key has no free
// container or no free private-key file: the configured policy, or the list
// dialog of the prompt service.
#ifndef KEYMODEL_CONTAINER_CHOICE_H
#define KEYMODEL_CONTAINER_CHOICE_H

#include <string>
#include <vector>

namespace keymodel {

struct IndexTable;

// The index of the container to overwrite. 0x80000304 when a silent call
// would have to ask or nothing can be chosen; 1 when the user cancelled;
// 0x32 when the key was removed; 0x80000801 for any other prompt failure.
unsigned long SelectContainerToCover(long hDev, const IndexTable& table, short silent, unsigned long* index);

// The text of the list dialog: each entry followed by a newline.
std::string ChoiceListText(const std::vector<std::string>& shown);

}  // namespace keymodel

#endif
