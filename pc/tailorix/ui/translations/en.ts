<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en_US">
<context>
    <name>CvxUITool</name>
    <message>
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>Url</source>
        <translation>Url</translation>
    </message>
    <message>
        <source>packagename</source>
        <translation>packagename</translation>
    </message>
    <message>
        <source>classname</source>
        <translation>classname</translation>
    </message>
    <message>
        <source>x</source>
        <translation>x</translation>
    </message>
    <message>
        <source>y</source>
        <translation>y</translation>
    </message>
    <message>
        <source>name</source>
        <translation>name</translation>
    </message>
    <message>
        <source>size</source>
        <translation>size</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Unable to find %1!</source>
        <translation>Unable to find %1!</translation>
    </message>
    <message>
        <source>Failed to parse %1!</source>
        <translation>Failed to parse %1!</translation>
    </message>
    <message>
        <source>Failed to open %1!</source>
        <translation>Failed to open %1!</translation>
    </message>
</context>
<context>
    <name>CvxUIToolClass</name>
    <message>
        <source>Corvane Tailorix</source>
        <translation>Corvane Tailorix</translation>
    </message>
    <message>
        <source>Product Info</source>
        <translation>Product Info</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>Disk</source>
        <translation>Disk</translation>
    </message>
    <message>
        <source>Vendor</source>
        <translation>Vendor</translation>
    </message>
    <message>
        <source>Product</source>
        <translation>Product</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>Wallpaper</source>
        <translation>Wallpaper</translation>
    </message>
    <message>
        <source>Poweron Logo</source>
        <translation>Poweron Logo</translation>
    </message>
    <message>
        <source>Bootup Logo</source>
        <translation>Bootup Logo</translation>
    </message>
    <message>
        <source>Animation</source>
        <translation>Animation</translation>
    </message>
    <message>
        <source>Default Set</source>
        <translation>Default Set</translation>
    </message>
    <message>
        <source>Screen Off Timeout</source>
        <translation>Screen Off Timeout</translation>
    </message>
    <message>
        <source>Font Size</source>
        <translation>Font Size</translation>
    </message>
    <message>
        <source>Time Zone</source>
        <translation>Time Zone</translation>
    </message>
    <message>
        <source>Time Format</source>
        <translation>Time Format</translation>
    </message>
    <message>
        <source>Language</source>
        <comment>LableText</comment>
        <translation>Language</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>Input Method</source>
        <translation>Input Method</translation>
    </message>
    <message>
        <source>HomePage</source>
        <translation>HomePage</translation>
    </message>
    <message>
        <source>Browser bookmark</source>
        <translation>Browser bookmark</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Del</source>
        <translation>Del</translation>
    </message>
    <message>
        <source>Hotseat layout</source>
        <translation>Hotseat layout</translation>
    </message>
    <message>
        <source>Extract Device Setting</source>
        <translation>Extract Device Setting</translation>
    </message>
    <message>
        <source>This Set Extract the Device setting,you should set the Device with "USB Debug"</source>
        <translation>This Set Extract the Device setting,you should set the Device with "USB Debug"</translation>
    </message>
    <message>
        <source>Extract Setting</source>
        <translation>Extract Setting</translation>
    </message>
    <message>
        <source>ExportSetting</source>
        <translation>ExportSetting</translation>
    </message>
    <message>
        <source>ImportSetting</source>
        <translation>ImportSetting</translation>
    </message>
    <message>
        <source>System APK</source>
        <translation>System APK</translation>
    </message>
    <message>
        <source>Keys</source>
        <translation>Keys</translation>
    </message>
    <message>
        <source>Key</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>if you want modify key name,chose the first column of table to modify or edit that key name</source>
        <translation>if you want modify key name,chose the first column of table to modify or edit that key name</translation>
    </message>
    <message>
        <source>SetKeycfg</source>
        <translation>SetKeycfg</translation>
    </message>
    <message>
        <source>PackKeyImg</source>
        <translation>PackKeyImg</translation>
    </message>
    <message>
        <source>New Keys</source>
        <translation>New Keys</translation>
    </message>
    <message>
        <source>Key Name</source>
        <translation>Key Name</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;AddFileKey:Obtain Key on local file,Need input keyname,choose key Managerclass(key Manager in BrannickCfg.ini),filename,need read(option)&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;AddScanKey:Obtain Key on input to tool,Need input keyname,scan length,write length,algorithm,need read(option)&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;AddReadKey:To Read key,not burn, Need input keyname only&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;Delete Key:To delete Corresponding line key in table&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;AddFileKey:Obtain Key on local file,Need input keyname,choose key Managerclass(key Manager in BrannickCfg.ini),filename,need read(option)&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;AddScanKey:Obtain Key on input to tool,Need input keyname,scan length,write length,algorithm,need read(option)&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;AddReadKey:To Read key,not burn, Need input keyname only&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;Delete Key:To delete Corresponding line key in table&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>AddFileKey</source>
        <translation>AddFileKey</translation>
    </message>
    <message>
        <source>AddScanKey</source>
        <translation>AddScanKey</translation>
    </message>
    <message>
        <source>AddReadKey</source>
        <translation>AddReadKey</translation>
    </message>
    <message>
        <source>Delete Key</source>
        <translation>Delete Key</translation>
    </message>
    <message>
        <source>KeyFileDir</source>
        <translation>KeyFileDir</translation>
    </message>
    <message>
        <source>Advance</source>
        <translation>Advance</translation>
    </message>
    <message>
        <source>Rootfs</source>
        <translation>Rootfs</translation>
    </message>
    <message>
        <source>Build.prop</source>
        <translation>Build.prop</translation>
    </message>
    <message>
        <source>KeyBoard map</source>
        <translation>KeyBoard map</translation>
    </message>
    <message>
        <source>Work Dir</source>
        <translation>Work Dir</translation>
    </message>
    <message>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Root</source>
        <translation>Root</translation>
    </message>
    <message>
        <source>Init.rc</source>
        <translation>Init.rc</translation>
    </message>
    <message>
        <source>Init.corvane.rc</source>
        <translation>Init.corvane.rc</translation>
    </message>
    <message>
        <source>Init.corvane.board.rc</source>
        <translation>Init.corvane.board.rc</translation>
    </message>
    <message>
        <source>Replace Images</source>
        <translation>Replace Images</translation>
    </message>
    <message>
        <source>Uboot</source>
        <translation>Uboot</translation>
    </message>
    <message>
        <source>Kernel</source>
        <translation>Kernel</translation>
    </message>
    <message>
        <source>Cus_Config</source>
        <translation>Cus_Config</translation>
    </message>
    <message>
        <source>Data&amp;&amp;Media</source>
        <translation>Data&amp;&amp;Media</translation>
    </message>
    <message>
        <source>Data Partition</source>
        <translation>Data Partition</translation>
    </message>
    <message>
        <source>Partition Size:</source>
        <translation>Partition Size:</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>OpenDir</source>
        <translation>OpenDir</translation>
    </message>
    <message>
        <source>Burn Verify</source>
        <translation>Burn Verify</translation>
    </message>
    <message>
        <source>Data File</source>
        <translation>Data File</translation>
    </message>
    <message>
        <source>Media Partition</source>
        <translation>Media Partition</translation>
    </message>
    <message>
        <source>Media File</source>
        <translation>Media File</translation>
    </message>
    <message>
        <source>Load</source>
        <translation>Load</translation>
    </message>
    <message>
        <source>Pack</source>
        <translation>Pack</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>Setting</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>CustomizationLevel</source>
        <translation>CustomizationLevel</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Manual</translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>Add DataPartition</source>
        <translation>Add DataPartition</translation>
    </message>
    <message>
        <source>Add MediaPartition</source>
        <translation>Add MediaPartition</translation>
    </message>
    <message>
        <source>Pack Key image</source>
        <translation>Pack Key image</translation>
    </message>
    <message>
        <source>AddSystemPatch</source>
        <translation>AddSystemPatch</translation>
    </message>
    <message>
        <source>Get MediaNand Size</source>
        <translation>Get MediaNand Size</translation>
    </message>
</context>
<context>
    <name>CvxUITool</name>
    <message>
        <source>Small</source>
        <translation>Small</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Large</source>
        <translation>Large</translation>
    </message>
    <message>
        <source>Huge</source>
        <translation>Huge</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>getHotseatLayout failed!</source>
        <translation>getHotseatLayout failed!</translation>
    </message>
    <message>
        <source>error</source>
        <translation>error</translation>
    </message>
    <message>
        <source>getBookMarks failed!</source>
        <translation>getBookMarks failed!</translation>
    </message>
    <message>
        <source>add BookMarks failed!</source>
        <translation>add BookMarks failed!</translation>
    </message>
    <message>
        <source>please select BookMark to delete!</source>
        <translation>please select BookMark to delete!</translation>
    </message>
    <message>
        <source>delete BookMarks failed!</source>
        <translation>delete BookMarks failed!</translation>
    </message>
    <message>
        <source>save BookMarks failed!</source>
        <translation>save BookMarks failed!</translation>
    </message>
    <message>
        <source>add HotseatLayout failed!</source>
        <translation>add HotseatLayout failed!</translation>
    </message>
    <message>
        <source>please select DestopLayout to delete!</source>
        <translation>please select DestopLayout to delete!</translation>
    </message>
    <message>
        <source>delete HotseatLayout failed!</source>
        <translation>delete HotseatLayout failed!</translation>
    </message>
    <message>
        <source>Cannot load %1</source>
        <translation>Cannot load %1</translation>
    </message>
    <message>
        <source>setFontSize failed!</source>
        <translation>setFontSize failed!</translation>
    </message>
    <message>
        <source>setLanguage failed!</source>
        <translation>setLanguage failed!</translation>
    </message>
    <message>
        <source>setTimeZone failed!</source>
        <translation>setTimeZone failed!</translation>
    </message>
    <message>
        <source>setSreenOffTimeOut failed!</source>
        <translation>setSreenOffTimeOut failed!</translation>
    </message>
    <message>
        <source>setTimeFormat failed!</source>
        <translation>setTimeFormat failed!</translation>
    </message>
    <message>
        <source>setScreenBrightness failed!</source>
        <translation>setScreenBrightness failed!</translation>
    </message>
    <message>
        <source>setDefaultInputMethod failed!</source>
        <translation>setDefaultInputMethod failed!</translation>
    </message>
    <message>
        <source>setHomePage failed!</source>
        <translation>setHomePage failed!</translation>
    </message>
    <message>
        <source>setProduct failed!</source>
        <translation>setProduct failed!</translation>
    </message>
    <message>
        <source>setModel failed!</source>
        <translation>setModel failed!</translation>
    </message>
    <message>
        <source>setVendor failed!</source>
        <translation>setVendor failed!</translation>
    </message>
    <message>
        <source>setDiskName failed!</source>
        <translation>setDiskName failed!</translation>
    </message>
</context>
<context>
    <name>BrowerBookmark</name>
    <message>
        <source>BrowerBookmark</source>
        <translation>BrowerBookmark</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Url</source>
        <translation>Url</translation>
    </message>
    <message>
        <source>save</source>
        <translation>save</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>cancel</translation>
    </message>
</context>
<context>
    <name>Destoplayoutdlg</name>
    <message>
        <source>Destoplayoutdlg</source>
        <translation>Destoplayoutdlg</translation>
    </message>
    <message>
        <source>save</source>
        <translation>save</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>cancel</translation>
    </message>
    <message>
        <source>packagename</source>
        <translation>packagename</translation>
    </message>
    <message>
        <source>classname</source>
        <translation>classname</translation>
    </message>
    <message>
        <source>screen</source>
        <translation>screen</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Y</source>
        <translation>Y</translation>
    </message>
    <message>
        <source>spanY</source>
        <translation>spanY</translation>
    </message>
    <message>
        <source>spanX</source>
        <translation>spanX</translation>
    </message>
    <message>
        <source>type</source>
        <translation>type</translation>
    </message>
    <message>
        <source>container</source>
        <translation>container</translation>
    </message>
</context>
<context>
    <name>EditWallpaperDialog</name>
    <message>
        <source>EditWallpaperDialog</source>
        <translation>EditWallpaperDialog</translation>
    </message>
    <message>
        <source>Default wallpaper:</source>
        <translation>Default wallpaper:</translation>
    </message>
    <message>
        <source>Set default wallpaper</source>
        <translation>Set default wallpaper</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Unable to get screen resolution.</source>
        <translation>Unable to get screen resolution.</translation>
    </message>
    <message>
        <source>Cann't find background configuration file!</source>
        <translation>Cann't find background configuration file!</translation>
    </message>
    <message>
        <source>The wallpaper %1 doesn't exist!</source>
        <translation>The wallpaper %1 doesn't exist!</translation>
    </message>
    <message>
        <source>System wallpaper %1</source>
        <translation>System wallpaper %1</translation>
    </message>
    <message>
        <source>User wallpaper %1</source>
        <translation>User wallpaper %1</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>The selected image resolution(%1*%2) is lower than device screen resolution(%3*%4). It will result in poor quality display of device backgroud. Do you want to continue?</source>
        <translation>The selected image resolution(%1*%2) is lower than device screen resolution(%3*%4). It will result in poor quality display of device backgroud. Do you want to continue?</translation>
    </message>
    <message>
        <source>The number of customize wallpaper cann't be larger than %1!</source>
        <translation>The number of customize wallpaper cann't be larger than %1!</translation>
    </message>
    <message>
        <source>Open jpg file</source>
        <translation>Open jpg file</translation>
    </message>
    <message>
        <source>jpg Files (*.jpg)</source>
        <translation>jpg Files (*.jpg)</translation>
    </message>
    <message>
        <source>Cannot load %1.</source>
        <translation>Cannot load %1.</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Please select a wallpaper</source>
        <translation>Please select a wallpaper</translation>
    </message>
    <message>
        <source>Please select a wallpaper.</source>
        <translation>Please select a wallpaper.</translation>
    </message>
</context>
</TS>