<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="zh_CN">
<context>
    <name>CvxUITool</name>
    <message>
        <source>Ready</source>
        <translation>就绪</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Url</source>
        <translation>网址</translation>
    </message>
    <message>
        <source>packagename</source>
        <translation>包名</translation>
    </message>
    <message>
        <source>classname</source>
        <translation>类名</translation>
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
        <translation>名称</translation>
    </message>
    <message>
        <source>size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Unable to find %1!</source>
        <translation>找不到 %1！</translation>
    </message>
    <message>
        <source>Failed to parse %1!</source>
        <translation>无法解析 %1！</translation>
    </message>
    <message>
        <source>Failed to open %1!</source>
        <translation>无法打开 %1！</translation>
    </message>
</context>
<context>
    <name>CvxUIToolClass</name>
    <message>
        <source>Corvane Tailorix</source>
        <translation>Corvane 定制工具</translation>
    </message>
    <message>
        <source>Product Info</source>
        <translation>产品信息</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>型号</translation>
    </message>
    <message>
        <source>Disk</source>
        <translation>磁盘</translation>
    </message>
    <message>
        <source>Vendor</source>
        <translation>厂商</translation>
    </message>
    <message>
        <source>Product</source>
        <translation>产品</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Wallpaper</source>
        <translation>壁纸</translation>
    </message>
    <message>
        <source>Poweron Logo</source>
        <translation>开机标志</translation>
    </message>
    <message>
        <source>Bootup Logo</source>
        <translation>启动标志</translation>
    </message>
    <message>
        <source>Animation</source>
        <translation>开机动画</translation>
    </message>
    <message>
        <source>Default Set</source>
        <translation>默认设置</translation>
    </message>
    <message>
        <source>Screen Off Timeout</source>
        <translation>屏幕休眠时间</translation>
    </message>
    <message>
        <source>Font Size</source>
        <translation>字体大小</translation>
    </message>
    <message>
        <source>Time Zone</source>
        <translation>时区</translation>
    </message>
    <message>
        <source>Time Format</source>
        <translation>时间格式</translation>
    </message>
    <message>
        <source>Language</source>
        <comment>LableText</comment>
        <translation>语言</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>亮度</translation>
    </message>
    <message>
        <source>Input Method</source>
        <translation>输入法</translation>
    </message>
    <message>
        <source>HomePage</source>
        <translation>主页</translation>
    </message>
    <message>
        <source>Browser bookmark</source>
        <translation>浏览器书签</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Del</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Hotseat layout</source>
        <translation>快捷栏布局</translation>
    </message>
    <message>
        <source>Extract Device Setting</source>
        <translation>提取设备设置</translation>
    </message>
    <message>
        <source>This Set Extract the Device setting,you should set the Device with "USB Debug"</source>
        <translation>此处提取设备的设置，设备须打开“USB 调试”</translation>
    </message>
    <message>
        <source>Extract Setting</source>
        <translation>提取设置</translation>
    </message>
    <message>
        <source>ExportSetting</source>
        <translation>导出设置</translation>
    </message>
    <message>
        <source>ImportSetting</source>
        <translation>导入设置</translation>
    </message>
    <message>
        <source>System APK</source>
        <translation>系统应用</translation>
    </message>
    <message>
        <source>Keys</source>
        <translation>密钥</translation>
    </message>
    <message>
        <source>Key</source>
        <translation>密钥</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>if you want modify key name,chose the first column of table to modify or edit that key name</source>
        <translation>如需修改密钥名称，请在表格第一列中选择并编辑该密钥名称</translation>
    </message>
    <message>
        <source>SetKeycfg</source>
        <translation>设置密钥配置</translation>
    </message>
    <message>
        <source>PackKeyImg</source>
        <translation>打包密钥镜像</translation>
    </message>
    <message>
        <source>New Keys</source>
        <translation>新密钥</translation>
    </message>
    <message>
        <source>Key Name</source>
        <translation>密钥名称</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;AddFileKey:Obtain Key on local file,Need input keyname,choose key Managerclass(key Manager in BrannickCfg.ini),filename,need read(option)&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;AddScanKey:Obtain Key on input to tool,Need input keyname,scan length,write length,algorithm,need read(option)&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;AddReadKey:To Read key,not burn, Need input keyname only&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;Delete Key:To delete Corresponding line key in table&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;添加文件密钥：从本地文件获取密钥，需输入密钥名称，选择密钥管理类（BrannickCfg.ini 中的密钥管理），文件名，是否需要读取（可选）&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;添加扫描密钥：从输入到工具的内容获取密钥，需输入密钥名称、扫描长度、写入长度、算法，是否需要读取（可选）&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;添加读取密钥：只读取密钥，不烧录，只需输入密钥名称&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=" font-size:11pt;"&gt;删除密钥：删除表格中对应行的密钥&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>AddFileKey</source>
        <translation>添加文件密钥</translation>
    </message>
    <message>
        <source>AddScanKey</source>
        <translation>添加扫描密钥</translation>
    </message>
    <message>
        <source>AddReadKey</source>
        <translation>添加读取密钥</translation>
    </message>
    <message>
        <source>Delete Key</source>
        <translation>删除密钥</translation>
    </message>
    <message>
        <source>KeyFileDir</source>
        <translation>密钥文件目录</translation>
    </message>
    <message>
        <source>Advance</source>
        <translation>高级</translation>
    </message>
    <message>
        <source>Rootfs</source>
        <translation>根文件系统</translation>
    </message>
    <message>
        <source>Build.prop</source>
        <translation>Build.prop</translation>
    </message>
    <message>
        <source>KeyBoard map</source>
        <translation>键盘映射</translation>
    </message>
    <message>
        <source>Work Dir</source>
        <translation>工作目录</translation>
    </message>
    <message>
        <source>System</source>
        <translation>系统</translation>
    </message>
    <message>
        <source>Root</source>
        <translation>根目录</translation>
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
        <translation>替换镜像</translation>
    </message>
    <message>
        <source>Uboot</source>
        <translation>Uboot</translation>
    </message>
    <message>
        <source>Kernel</source>
        <translation>内核</translation>
    </message>
    <message>
        <source>Cus_Config</source>
        <translation>客户配置</translation>
    </message>
    <message>
        <source>Data&amp;&amp;Media</source>
        <translation>数据&amp;&amp;媒体</translation>
    </message>
    <message>
        <source>Data Partition</source>
        <translation>数据分区</translation>
    </message>
    <message>
        <source>Partition Size:</source>
        <translation>分区大小：</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>OpenDir</source>
        <translation>打开目录</translation>
    </message>
    <message>
        <source>Burn Verify</source>
        <translation>烧录校验</translation>
    </message>
    <message>
        <source>Data File</source>
        <translation>数据文件</translation>
    </message>
    <message>
        <source>Media Partition</source>
        <translation>媒体分区</translation>
    </message>
    <message>
        <source>Media File</source>
        <translation>媒体文件</translation>
    </message>
    <message>
        <source>Load</source>
        <translation>加载</translation>
    </message>
    <message>
        <source>Pack</source>
        <translation>打包</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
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
        <translation>关于</translation>
    </message>
    <message>
        <source>CustomizationLevel</source>
        <translation>定制级别</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>手册</translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>升级</translation>
    </message>
    <message>
        <source>Add DataPartition</source>
        <translation>添加数据分区</translation>
    </message>
    <message>
        <source>Add MediaPartition</source>
        <translation>添加媒体分区</translation>
    </message>
    <message>
        <source>Pack Key image</source>
        <translation>打包密钥镜像</translation>
    </message>
    <message>
        <source>AddSystemPatch</source>
        <translation>添加系统补丁</translation>
    </message>
    <message>
        <source>Get MediaNand Size</source>
        <translation>获取媒体 Nand 大小</translation>
    </message>
</context>
<context>
    <name>CvxUITool</name>
    <message>
        <source>Small</source>
        <translation>小</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>Large</source>
        <translation>大</translation>
    </message>
    <message>
        <source>Huge</source>
        <translation>超大</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>getHotseatLayout failed!</source>
        <translation>获取快捷栏布局失败！</translation>
    </message>
    <message>
        <source>error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>getBookMarks failed!</source>
        <translation>获取书签失败！</translation>
    </message>
    <message>
        <source>add BookMarks failed!</source>
        <translation>添加书签失败！</translation>
    </message>
    <message>
        <source>please select BookMark to delete!</source>
        <translation>请选择要删除的书签！</translation>
    </message>
    <message>
        <source>delete BookMarks failed!</source>
        <translation>删除书签失败！</translation>
    </message>
    <message>
        <source>save BookMarks failed!</source>
        <translation>保存书签失败！</translation>
    </message>
    <message>
        <source>add HotseatLayout failed!</source>
        <translation>添加快捷栏布局失败！</translation>
    </message>
    <message>
        <source>please select DestopLayout to delete!</source>
        <translation>请选择要删除的桌面布局！</translation>
    </message>
    <message>
        <source>delete HotseatLayout failed!</source>
        <translation>删除快捷栏布局失败！</translation>
    </message>
    <message>
        <source>Cannot load %1</source>
        <translation>无法加载 %1</translation>
    </message>
    <message>
        <source>setFontSize failed!</source>
        <translation>设置字体大小失败！</translation>
    </message>
    <message>
        <source>setLanguage failed!</source>
        <translation>设置语言失败！</translation>
    </message>
    <message>
        <source>setTimeZone failed!</source>
        <translation>设置时区失败！</translation>
    </message>
    <message>
        <source>setSreenOffTimeOut failed!</source>
        <translation>设置屏幕超时失败！</translation>
    </message>
    <message>
        <source>setTimeFormat failed!</source>
        <translation>设置时间格式失败！</translation>
    </message>
    <message>
        <source>setScreenBrightness failed!</source>
        <translation>设置屏幕亮度失败！</translation>
    </message>
    <message>
        <source>setDefaultInputMethod failed!</source>
        <translation>设置默认输入法失败！</translation>
    </message>
    <message>
        <source>setHomePage failed!</source>
        <translation>设置主页失败！</translation>
    </message>
    <message>
        <source>setProduct failed!</source>
        <translation>设置产品失败！</translation>
    </message>
    <message>
        <source>setModel failed!</source>
        <translation>设置型号失败！</translation>
    </message>
    <message>
        <source>setVendor failed!</source>
        <translation>设置厂商失败！</translation>
    </message>
    <message>
        <source>setDiskName failed!</source>
        <translation>设置磁盘名称失败！</translation>
    </message>
</context>
<context>
    <name>BrowerBookmark</name>
    <message>
        <source>BrowerBookmark</source>
        <translation>浏览器书签</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Url</source>
        <translation>网址</translation>
    </message>
    <message>
        <source>save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>Destoplayoutdlg</name>
    <message>
        <source>Destoplayoutdlg</source>
        <translation>桌面布局</translation>
    </message>
    <message>
        <source>save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>packagename</source>
        <translation>包名</translation>
    </message>
    <message>
        <source>classname</source>
        <translation>类名</translation>
    </message>
    <message>
        <source>screen</source>
        <translation>屏幕</translation>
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
        <translation>类型</translation>
    </message>
    <message>
        <source>container</source>
        <translation>容器</translation>
    </message>
</context>
<context>
    <name>EditWallpaperDialog</name>
    <message>
        <source>EditWallpaperDialog</source>
        <translation>编辑壁纸</translation>
    </message>
    <message>
        <source>Default wallpaper:</source>
        <translation>默认壁纸：</translation>
    </message>
    <message>
        <source>Set default wallpaper</source>
        <translation>设为默认壁纸</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Unable to get screen resolution.</source>
        <translation>无法获取屏幕分辨率。</translation>
    </message>
    <message>
        <source>Cann't find background configuration file!</source>
        <translation>找不到壁纸配置文件！</translation>
    </message>
    <message>
        <source>The wallpaper %1 doesn't exist!</source>
        <translation>壁纸 %1 不存在！</translation>
    </message>
    <message>
        <source>System wallpaper %1</source>
        <translation>系统壁纸 %1</translation>
    </message>
    <message>
        <source>User wallpaper %1</source>
        <translation>用户壁纸 %1</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The selected image resolution(%1*%2) is lower than device screen resolution(%3*%4). It will result in poor quality display of device backgroud. Do you want to continue?</source>
        <translation>所选图片的分辨率(%1*%2)低于设备屏幕分辨率(%3*%4)，设备背景的显示效果会较差。是否继续？</translation>
    </message>
    <message>
        <source>The number of customize wallpaper cann't be larger than %1!</source>
        <translation>自定义壁纸的数量不能超过 %1！</translation>
    </message>
    <message>
        <source>Open jpg file</source>
        <translation>打开 jpg 文件</translation>
    </message>
    <message>
        <source>jpg Files (*.jpg)</source>
        <translation>jpg 文件 (*.jpg)</translation>
    </message>
    <message>
        <source>Cannot load %1.</source>
        <translation>无法加载 %1。</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>Please select a wallpaper</source>
        <translation>请选择一张壁纸</translation>
    </message>
    <message>
        <source>Please select a wallpaper.</source>
        <translation>请选择一张壁纸。</translation>
    </message>
</context>
<!-- Settings export and import, device settings. -->
<context>
    <name>CvxUITool</name>
    <message>
        <source>Select export Setting option</source>
        <translation>选择导出设置选项</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Creat Setting path failed!</source>
        <translation>创建设置目录失败！</translation>
    </message>
    <message>
        <source>Save Setting file</source>
        <translation>保存设置文件</translation>
    </message>
    <message>
        <source>Zip Files (*.zip)</source>
        <translation>Zip 文件 (*.zip)</translation>
    </message>
    <message>
        <source>Export Setting ......</source>
        <translation>正在导出设置……</translation>
    </message>
    <message>
        <source>Fail</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Export ProductInfo Setting failed!</source>
        <translation>导出产品信息设置失败！</translation>
    </message>
    <message>
        <source>Export Default Setting failed!</source>
        <translation>导出默认设置失败！</translation>
    </message>
    <message>
        <source>Export Partition Setting failed!</source>
        <translation>导出分区设置失败！</translation>
    </message>
    <message>
        <source>Export Setting failed!</source>
        <translation>导出设置失败！</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Export Setting success!</source>
        <translation>导出设置成功！</translation>
    </message>
    <message>
        <source>Export ProductInfoSetting failed!</source>
        <translation>导出产品信息失败！</translation>
    </message>
    <message>
        <source>Export DefaultSetting failed!</source>
        <translation>导出默认设置数据失败！</translation>
    </message>
    <message>
        <source>Open UBoot file failed!</source>
        <translation>打开 UBoot 文件失败！</translation>
    </message>
    <message>
        <source>Export Partition failed!</source>
        <translation>导出分区失败！</translation>
    </message>
    <message>
        <source>Import Setting File</source>
        <translation>导入设置文件</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>导入</translation>
    </message>
    <message>
        <source>Select import Setting option</source>
        <translation>选择导入设置选项</translation>
    </message>
    <message>
        <source>the ProductInfo Setting is not exist!</source>
        <translation>产品信息设置不存在！</translation>
    </message>
    <message>
        <source>Import ProductInfo Setting failed!</source>
        <translation>导入产品信息设置失败！</translation>
    </message>
    <message>
        <source>the Default Setting is not exist!</source>
        <translation>默认设置不存在！</translation>
    </message>
    <message>
        <source>Import Default Setting failed!</source>
        <translation>导入默认设置失败！</translation>
    </message>
    <message>
        <source>the Partition Setting is not exist!</source>
        <translation>分区设置不存在！</translation>
    </message>
    <message>
        <source>Import Partition Setting failed!</source>
        <translation>导入分区设置失败！</translation>
    </message>
    <message>
        <source>Import Setting success!</source>
        <translation>导入设置成功！</translation>
    </message>
    <message>
        <source>Import ProductInfoSetting failed!</source>
        <translation>导入产品信息失败！</translation>
    </message>
    <message>
        <source>Import DefaultSetting failed!</source>
        <translation>导入默认设置数据失败！</translation>
    </message>
    <message>
        <source>Import PartitionSetting failed!</source>
        <translation>导入分区数据失败！</translation>
    </message>
    <message>
        <source>modify partion step1 failed!</source>
        <translation>修改分区第一步失败！</translation>
    </message>
    <message>
        <source>modify partion step2 failed!</source>
        <translation>修改分区第二步失败！</translation>
    </message>
    <message>
        <source>Cannot create ./tmp/level2/DeviceSetting/</source>
        <translation>无法创建 ./tmp/level2/DeviceSetting/</translation>
    </message>
    <message>
        <source>Cannot connect device,Please check your Tabel device usb_debug configration!</source>
        <translation>无法连接设备，请检查平板设备的 USB 调试设置！</translation>
    </message>
    <message>
        <source>waring</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>getFontSize failed!</source>
        <translation>读取字体大小失败！</translation>
    </message>
    <message>
        <source>getLanguage failed!</source>
        <translation>读取语言失败！</translation>
    </message>
    <message>
        <source>getTimeZone failed!</source>
        <translation>读取时区失败！</translation>
    </message>
    <message>
        <source>getTimeFormat failed!</source>
        <translation>读取时间格式失败！</translation>
    </message>
    <message>
        <source>getDefaultInputMethod failed!</source>
        <translation>读取默认输入法失败！</translation>
    </message>
    <message>
        <source>getHomePage failed!</source>
        <translation>读取主页失败！</translation>
    </message>
</context>
<context>
    <name>ExportSettingFile</name>
    <message>
        <source>ExportSettingFile</source>
        <translation>设置选项</translation>
    </message>
    <message>
        <source>Product Information</source>
        <translation>产品信息</translation>
    </message>
    <message>
        <source>Default Setting</source>
        <translation>默认设置</translation>
    </message>
    <message>
        <source>Partition Size</source>
        <translation>分区大小</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>CvxUITool</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The Apk %1 has already existed. Do you want to replace it?</source>
        <translation>应用 %1 已存在，是否替换？</translation>
    </message>
    <message>
        <source>The apk %1 has already existed. Do you want to replace it?</source>
        <translation>应用 %1 已存在，是否替换？</translation>
    </message>
    <message>
        <source>Add apk(support multi-selection)</source>
        <translation>添加应用（支持多选）</translation>
    </message>
    <message>
        <source>Apk Files (*.apk)</source>
        <translation>应用文件 (*.apk)</translation>
    </message>
    <message>
        <source>Do you want to delete %1 ?</source>
        <translation>是否删除 %1 ？</translation>
    </message>
    <message>
        <source>Del</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>not apk file!</source>
        <translation>不是应用文件！</translation>
    </message>
    <message>
        <source>The %1 has already existed. Do you want to replace it?</source>
        <translation>%1 已存在，是否替换？</translation>
    </message>
    <message>
        <source>Open Patch package</source>
        <translation>打开补丁包</translation>
    </message>
    <message>
        <source>Zip Files (*.zip *.rar)</source>
        <translation>压缩文件 (*.zip *.rar)</translation>
    </message>
    <message>
        <source>create ./tmp/level2/patch failed!</source>
        <translation>创建 ./tmp/level2/patch 失败！</translation>
    </message>
    <message>
        <source>Copy System Patch</source>
        <translation>复制系统补丁</translation>
    </message>
    <message>
        <source>Copy System Patch file ......</source>
        <translation>正在复制系统补丁文件……</translation>
    </message>
    <message>
        <source>Import failed!</source>
        <translation>导入失败！</translation>
    </message>
    <message>
        <source>success</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Import success!</source>
        <translation>导入成功！</translation>
    </message>
    <message>
        <source>Do you want to Add Data Partition?</source>
        <translation>是否添加数据分区？</translation>
    </message>
    <message>
        <source>you already have Data Partition!</source>
        <translation>已经有数据分区！</translation>
    </message>
    <message>
        <source>create ./tmp/level2/data failed!</source>
        <translation>创建 ./tmp/level2/data 失败！</translation>
    </message>
    <message>
        <source>Do you want to Add Media Partition?</source>
        <translation>是否添加媒体分区？</translation>
    </message>
    <message>
        <source>you already have Media Partition!</source>
        <translation>已经有媒体分区！</translation>
    </message>
    <message>
        <source>create ./tmp/level2/media failed!</source>
        <translation>创建 ./tmp/level2/media 失败！</translation>
    </message>
    <message>
        <source>Add file</source>
        <translation>添加文件</translation>
    </message>
    <message>
        <source>Del dir</source>
        <translation>删除目录</translation>
    </message>
    <message>
        <source>Del file</source>
        <translation>删除文件</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Failed to remove %1</source>
        <translation>删除 %1 失败</translation>
    </message>
    <message>
        <source>Failed to rmdir %1,is it empty dir?</source>
        <translation>删除目录 %1 失败，是否为空目录？</translation>
    </message>
    <message>
        <source>the MID device is not find!</source>
        <translation>未找到 MID 设备！</translation>
    </message>
    <message>
        <source>the rc file is not exist!</source>
        <translation>rc 文件不存在！</translation>
    </message>
    <message>
        <source>build.prop is not exist!</source>
        <translation>build.prop 不存在！</translation>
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
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Please choose Nand Disk:</source>
        <translation>请选择 Nand 磁盘：</translation>
    </message>
</context>
</TS>