// The two buttons of "Replace Images": the u-boot group and the boot partition
// swapped for the user's files in the replace-file dialog.
#include "cvxuitool.h"
#include "dialogs/replace_file_dlg.h"

void CvxUITool::handlechangeUboot_Btn() {
    ReplaceFileDialog dialog(this);
    dialog.InitFileList(1);
    dialog.run();
}

void CvxUITool::handlechangeKernel_Btn() {
    ReplaceFileDialog dialog(this);
    dialog.InitFileList(2);
    dialog.run();
    // Through the workers' lock: a pack running now reads a whole value.
    if (dialog.bootPartitionReplaced) {
        setBootPartitionReplaced(true);
    }
}
