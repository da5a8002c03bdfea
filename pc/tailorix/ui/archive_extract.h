// Unpacking an archive the user chose: 7-Zip extracts it into a staging
// folder with the entries that would climb out (absolute names, "..", links)
// left out, and only plain files and folders move on into the target.
#pragma once

#include <QString>

// `zip` is a host path, `staging` and `target` are tool paths; `logText` is the
// command as the log shows it. Files of the target with the names of moved
// files are replaced; the staging folder is removed afterwards. True when
// 7-Zip ran to its end within its wait and reported success.
bool extractUserArchive(const QString &zip, const QString &staging, const QString &target,
                        const QString &logText);
