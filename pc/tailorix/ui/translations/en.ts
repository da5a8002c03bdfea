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
<!-- Settings export and import, device settings. -->
<context>
    <name>CvxUITool</name>
    <message>
        <source>Select export Setting option</source>
        <translation>Select export Setting option</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Creat Setting path failed!</source>
        <translation>Creat Setting path failed!</translation>
    </message>
    <message>
        <source>Save Setting file</source>
        <translation>Save Setting file</translation>
    </message>
    <message>
        <source>Zip Files (*.zip)</source>
        <translation>Zip Files (*.zip)</translation>
    </message>
    <message>
        <source>Export Setting ......</source>
        <translation>Export Setting ......</translation>
    </message>
    <message>
        <source>Fail</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>Export ProductInfo Setting failed!</source>
        <translation>Export ProductInfo Setting failed!</translation>
    </message>
    <message>
        <source>Export Default Setting failed!</source>
        <translation>Export Default Setting failed!</translation>
    </message>
    <message>
        <source>Export Partition Setting failed!</source>
        <translation>Export Partition Setting failed!</translation>
    </message>
    <message>
        <source>Export Setting failed!</source>
        <translation>Export Setting failed!</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>Export Setting success!</source>
        <translation>Export Setting success!</translation>
    </message>
    <message>
        <source>Export ProductInfoSetting failed!</source>
        <translation>Export ProductInfoSetting failed!</translation>
    </message>
    <message>
        <source>Export DefaultSetting failed!</source>
        <translation>Export DefaultSetting failed!</translation>
    </message>
    <message>
        <source>Open UBoot file failed!</source>
        <translation>Open UBoot file failed!</translation>
    </message>
    <message>
        <source>Export Partition failed!</source>
        <translation>Export Partition failed!</translation>
    </message>
    <message>
        <source>Import Setting File</source>
        <translation>Import Setting File</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>Select import Setting option</source>
        <translation>Select import Setting option</translation>
    </message>
    <message>
        <source>the ProductInfo Setting is not exist!</source>
        <translation>the ProductInfo Setting is not exist!</translation>
    </message>
    <message>
        <source>Import ProductInfo Setting failed!</source>
        <translation>Import ProductInfo Setting failed!</translation>
    </message>
    <message>
        <source>the Default Setting is not exist!</source>
        <translation>the Default Setting is not exist!</translation>
    </message>
    <message>
        <source>Import Default Setting failed!</source>
        <translation>Import Default Setting failed!</translation>
    </message>
    <message>
        <source>the Partition Setting is not exist!</source>
        <translation>the Partition Setting is not exist!</translation>
    </message>
    <message>
        <source>Import Partition Setting failed!</source>
        <translation>Import Partition Setting failed!</translation>
    </message>
    <message>
        <source>Import Setting success!</source>
        <translation>Import Setting success!</translation>
    </message>
    <message>
        <source>Import ProductInfoSetting failed!</source>
        <translation>Import ProductInfoSetting failed!</translation>
    </message>
    <message>
        <source>Import DefaultSetting failed!</source>
        <translation>Import DefaultSetting failed!</translation>
    </message>
    <message>
        <source>Import PartitionSetting failed!</source>
        <translation>Import PartitionSetting failed!</translation>
    </message>
    <message>
        <source>modify partion step1 failed!</source>
        <translation>modify partion step1 failed!</translation>
    </message>
    <message>
        <source>modify partion step2 failed!</source>
        <translation>modify partion step2 failed!</translation>
    </message>
    <message>
        <source>Cannot create ./tmp/level2/DeviceSetting/</source>
        <translation>Cannot create ./tmp/level2/DeviceSetting/</translation>
    </message>
    <message>
        <source>Cannot connect device,Please check your Tabel device usb_debug configration!</source>
        <translation>Cannot connect device,Please check your Tabel device usb_debug configration!</translation>
    </message>
    <message>
        <source>waring</source>
        <translation>waring</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>warning</translation>
    </message>
    <message>
        <source>getFontSize failed!</source>
        <translation>getFontSize failed!</translation>
    </message>
    <message>
        <source>getLanguage failed!</source>
        <translation>getLanguage failed!</translation>
    </message>
    <message>
        <source>getTimeZone failed!</source>
        <translation>getTimeZone failed!</translation>
    </message>
    <message>
        <source>getTimeFormat failed!</source>
        <translation>getTimeFormat failed!</translation>
    </message>
    <message>
        <source>getDefaultInputMethod failed!</source>
        <translation>getDefaultInputMethod failed!</translation>
    </message>
    <message>
        <source>getHomePage failed!</source>
        <translation>getHomePage failed!</translation>
    </message>
</context>
<context>
    <name>ExportSettingFile</name>
    <message>
        <source>ExportSettingFile</source>
        <translation>ExportSettingFile</translation>
    </message>
    <message>
        <source>Product Information</source>
        <translation>Product Information</translation>
    </message>
    <message>
        <source>Default Setting</source>
        <translation>Default Setting</translation>
    </message>
    <message>
        <source>Partition Size</source>
        <translation>Partition Size</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>CvxUITool</name>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>The Apk %1 has already existed. Do you want to replace it?</source>
        <translation>The Apk %1 has already existed. Do you want to replace it?</translation>
    </message>
    <message>
        <source>The apk %1 has already existed. Do you want to replace it?</source>
        <translation>The apk %1 has already existed. Do you want to replace it?</translation>
    </message>
    <message>
        <source>Add apk(support multi-selection)</source>
        <translation>Add apk(support multi-selection)</translation>
    </message>
    <message>
        <source>Apk Files (*.apk)</source>
        <translation>Apk Files (*.apk)</translation>
    </message>
    <message>
        <source>Do you want to delete %1 ?</source>
        <translation>Do you want to delete %1 ?</translation>
    </message>
    <message>
        <source>Del</source>
        <translation>Del</translation>
    </message>
    <message>
        <source>not apk file!</source>
        <translation>not apk file!</translation>
    </message>
    <message>
        <source>The %1 has already existed. Do you want to replace it?</source>
        <translation>The %1 has already existed. Do you want to replace it?</translation>
    </message>
    <message>
        <source>Open Patch package</source>
        <translation>Open Patch package</translation>
    </message>
    <message>
        <source>Zip Files (*.zip *.rar)</source>
        <translation>Zip Files (*.zip *.rar)</translation>
    </message>
    <message>
        <source>create ./tmp/level2/patch failed!</source>
        <translation>create ./tmp/level2/patch failed!</translation>
    </message>
    <message>
        <source>Copy System Patch</source>
        <translation>Copy System Patch</translation>
    </message>
    <message>
        <source>Copy System Patch file ......</source>
        <translation>Copy System Patch file ......</translation>
    </message>
    <message>
        <source>Import failed!</source>
        <translation>Import failed!</translation>
    </message>
    <message>
        <source>success</source>
        <translation>success</translation>
    </message>
    <message>
        <source>Import success!</source>
        <translation>Import success!</translation>
    </message>
    <message>
        <source>Do you want to Add Data Partition?</source>
        <translation>Do you want to Add Data Partition?</translation>
    </message>
    <message>
        <source>you already have Data Partition!</source>
        <translation>you already have Data Partition!</translation>
    </message>
    <message>
        <source>create ./tmp/level2/data failed!</source>
        <translation>create ./tmp/level2/data failed!</translation>
    </message>
    <message>
        <source>Do you want to Add Media Partition?</source>
        <translation>Do you want to Add Media Partition?</translation>
    </message>
    <message>
        <source>you already have Media Partition!</source>
        <translation>you already have Media Partition!</translation>
    </message>
    <message>
        <source>create ./tmp/level2/media failed!</source>
        <translation>create ./tmp/level2/media failed!</translation>
    </message>
    <message>
        <source>Add file</source>
        <translation>Add file</translation>
    </message>
    <message>
        <source>Del dir</source>
        <translation>Del dir</translation>
    </message>
    <message>
        <source>Del file</source>
        <translation>Del file</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Failed to remove %1</source>
        <translation>Failed to remove %1</translation>
    </message>
    <message>
        <source>Failed to rmdir %1,is it empty dir?</source>
        <translation>Failed to rmdir %1,is it empty dir?</translation>
    </message>
    <message>
        <source>the MID device is not find!</source>
        <translation>the MID device is not find!</translation>
    </message>
    <message>
        <source>the rc file is not exist!</source>
        <translation>the rc file is not exist!</translation>
    </message>
    <message>
        <source>build.prop is not exist!</source>
        <translation>build.prop is not exist!</translation>
    </message>
</context>
<context>
    <name>QTotalNandSize</name>
    <message>
        <source>QTotalNandSize</source>
        <translation>QTotalNandSize</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Please choose Nand Disk:</source>
        <translation>Please choose Nand Disk:</translation>
    </message>
</context>
</TS>