#include "FolderRepository.h"

#include "SqliteConnection.h"
