#pragma once

// Hands the local file system the platform's folders: the main bundle, the sandbox's Library and its
// Caches, which it answers while no shell serves them. Start-up without graphics calls it before the
// engine asks the local handler for any of them.
void SetLocalFileSystemDeviceFolders();
