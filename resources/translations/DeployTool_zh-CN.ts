<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Accessibility</name>
    <message>
        <source>%1, download size %2</source>
        <translation>%1，下载大小 %2</translation>
    </message>
    <message>
        <source>Always installed. %1</source>
        <translation>始终安装。%1</translation>
    </message>
    <message>
        <source>Checks this computer, then downloads and installs the ticked products.</source>
        <translation>检查这台电脑，然后下载并安装勾选的产品。</translation>
    </message>
    <message>
        <source>Choose the install location</source>
        <translation>选择安装位置</translation>
    </message>
    <message>
        <source>Choose the workspace location</source>
        <translation>选择工作空间位置</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Closes the installer. While products are being installed it stays open.</source>
        <translation>关闭安装程序。正在安装产品时安装程序保持打开。</translation>
    </message>
    <message>
        <source>Detection progress</source>
        <translation>检测进度</translation>
    </message>
    <message>
        <source>I agree to the privacy policy and the service terms</source>
        <translation>我同意隐私政策和服务协议</translation>
    </message>
    <message>
        <source>Install location</source>
        <translation>安装位置</translation>
    </message>
    <message>
        <source>Links to the privacy policy and to the service terms, opened in the web browser.</source>
        <translation>隐私政策和服务协议的链接，在网页浏览器中打开。</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>Minimizes the installer window.</source>
        <translation>最小化安装程序窗口。</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <source>Returns to the options. Not possible while an installer runs.</source>
        <translation>返回选项页。安装程序运行时不可用。</translation>
    </message>
    <message>
        <source>Shows or hides the workspace location and the choice between this user and all users.</source>
        <translation>显示或隐藏工作空间位置，以及仅当前用户与所有用户之间的选择。</translation>
    </message>
    <message>
        <source>Starts Zorv Launcher and closes the installer.</source>
        <translation>启动 Zorv 启动器并关闭安装程序。</translation>
    </message>
    <message>
        <source>Stops the downloads and returns to the options.</source>
        <translation>停止下载并返回选项页。</translation>
    </message>
    <message>
        <source>The folder the products are installed into.</source>
        <translation>产品安装到的文件夹。</translation>
    </message>
    <message>
        <source>The folder where the products keep your work.</source>
        <translation>产品保存您工作成果的文件夹。</translation>
    </message>
    <message>
        <source>What went wrong, with links to the installation log and to the support pages where there are any.</source>
        <translation>出错的原因；如有，附带安装日志和支持页面的链接。</translation>
    </message>
    <message>
        <source>Workspace location</source>
        <translation>工作空间位置</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>API Error</source>
        <translation>接口错误</translation>
    </message>
    <message>
        <source>API Request Failed</source>
        <translation>接口请求失败</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Back to Settings</source>
        <translation>返回设置</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cannot continue installation</source>
        <translation>无法继续安装</translation>
    </message>
    <message>
        <source>Change Settings</source>
        <translation>更改设置</translation>
    </message>
    <message>
        <source>Check to agree to our &lt;a href=&quot;%1&quot; style=&quot;color: rgba(255, 255, 255, 0.6); text-decoration: underline;&quot;&gt;Privacy&lt;/a&gt; and &lt;a href=&quot;%2&quot; style=&quot;color: rgba(255, 255, 255, 0.6); text-decoration: underline;&quot;&gt;Service&lt;/a&gt;.</source>
        <translation>我已阅读并同意&lt;a href=&quot;%1&quot; style=&quot;color: rgba(255, 255, 255, 0.6); text-decoration: underline;&quot;&gt;隐私政策&lt;/a&gt;和&lt;a href=&quot;%2&quot; style=&quot;color: rgba(255, 255, 255, 0.6); text-decoration: underline;&quot;&gt;服务协议&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>Checking file integrity...</source>
        <translation>正在检查文件完整性...</translation>
    </message>
    <message>
        <source>Checking if installation is possible...</source>
        <translation>正在检查是否可以安装...</translation>
    </message>
    <message>
        <source>Choose to &lt;a href=&quot;open_log&quot; style=&quot;color: rgba(255, 255, 255, 0.8); text-decoration: underline;&quot;&gt;check the installation log &lt;/a&gt; or &lt;a href=&quot;contact_us&quot; style=&quot;color: rgba(255, 255, 255, 0.8); text-decoration: underline;&quot;&gt;contact us&lt;/a&gt;</source>
        <translation>可选择&lt;a href=&quot;open_log&quot; style=&quot;color: rgba(255, 255, 255, 0.8); text-decoration: underline;&quot;&gt;检查安装日志&lt;/a&gt;或者&lt;a href=&quot;contact_us&quot; style=&quot;color: rgba(255, 255, 255, 0.8); text-decoration: underline;&quot;&gt;联系我们&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Completed: %1/%2 products</source>
        <translation>已完成：%1/%2 个产品</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>Detecting Installation Environment</source>
        <translation>正在检测安装环境</translation>
    </message>
    <message>
        <source>Detecting related processes...</source>
        <translation>正在检测相关进程...</translation>
    </message>
    <message>
        <source>Detecting target directory access permissions...</source>
        <translation>正在检测目标目录访问权限...</translation>
    </message>
    <message>
        <source>Detection complete, ready to start installation...</source>
        <translation>检测完成，准备开始安装...</translation>
    </message>
    <message>
        <source>Connection interrupted for %1, retrying...</source>
        <translation>%1 的连接中断，正在重试...</translation>
    </message>
    <message>
        <source>Download Complete</source>
        <translation>下载完成</translation>
    </message>
    <message>
        <source>Download Error</source>
        <translation>下载错误</translation>
    </message>
    <message>
        <source>Download error: %1</source>
        <translation>下载错误：%1</translation>
    </message>
    <message>
        <source>Download Failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>Download failed for %1.</source>
        <translation>%1 下载失败。</translation>
    </message>
    <message>
        <source>Download In Progress</source>
        <translation>下载进行中</translation>
    </message>
    <message>
        <source>Download Info Retrieved</source>
        <translation>已获取下载信息</translation>
    </message>
    <message>
        <source>Download is currently in progress. Do you want to cancel and exit?</source>
        <translation>当前正在下载。是否取消下载并退出？</translation>
    </message>
    <message>
        <source>Downloaded file appears to be corrupted</source>
        <translation>下载的文件似乎已损坏</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>正在下载</translation>
    </message>
    <message>
        <source>Downloading %1/%2 products - %3% overall</source>
        <translation>正在下载 %1/%2 个产品 - 总进度 %3%</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Error Description</source>
        <translation>错误描述</translation>
    </message>
    <message>
        <source>Error Title</source>
        <translation>错误标题</translation>
    </message>
    <message>
        <source>ETA: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ETA: Calculating...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Failed to create download directory</source>
        <translation>无法创建下载目录</translation>
    </message>
    <message>
        <source>Failed to download %1 product(s). Installation cannot continue.</source>
        <translation>%1 个产品下载失败，无法继续安装。</translation>
    </message>
    <message>
        <source>Failed to get download information</source>
        <translation>获取下载信息失败</translation>
    </message>
    <message>
        <source>Failed to get Zorv Launcher information</source>
        <translation>获取 Zorv 启动器信息失败</translation>
    </message>
    <message>
        <source>Failed to get Zorv Lite information</source>
        <translation>获取 Zorv Lite 信息失败</translation>
    </message>
    <message>
        <source>Failed to get Zorv Render information</source>
        <translation>获取 Zorv 渲染器信息失败</translation>
    </message>
    <message>
        <source>Failed to install %1:
%2</source>
        <translation>安装 %1 失败：%2</translation>
    </message>
    <message>
        <source>File integrity verified successfully</source>
        <translation>文件完整性校验成功</translation>
    </message>
    <message>
        <source>File saved to: %1</source>
        <translation>文件已保存至：%1</translation>
    </message>
    <message>
        <source>File: %1 (%2)</source>
        <translation>文件：%1 (%2)</translation>
    </message>
    <message>
        <source>Install for all users</source>
        <translation>为所有用户安装</translation>
    </message>
    <message>
        <source>Install for current user only</source>
        <translation>仅为当前用户安装</translation>
    </message>
    <message>
        <source>Install Location</source>
        <translation>安装位置</translation>
    </message>
    <message>
        <source>Install Now</source>
        <translation>立即安装</translation>
    </message>
    <message>
        <source>Installation Cancelled</source>
        <translation>安装已取消</translation>
    </message>
    <message>
        <source>Installation Complete</source>
        <translation>安装完成</translation>
    </message>
    <message>
        <source>Installation Content</source>
        <translation>安装内容</translation>
    </message>
    <message>
        <source>Installation Error</source>
        <translation>安装错误</translation>
    </message>
    <message>
        <source>Installation Failed</source>
        <translation>安装失败</translation>
    </message>
    <message>
        <source>Installation has been cancelled.</source>
        <translation>安装已被取消。</translation>
    </message>
    <message>
        <source>Installation In Progress</source>
        <translation>安装进行中</translation>
    </message>
    <message>
        <source>Installation is currently in progress. Please wait for it to complete.</source>
        <translation>当前正在安装，请等待安装完成。</translation>
    </message>
    <message>
        <source>Installing</source>
        <translation>正在安装</translation>
    </message>
    <message>
        <source>Installing %1 - %2%</source>
        <translation>正在安装 %1 - %2%</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>正在安装...</translation>
    </message>
    <message>
        <source>Insufficient disk space</source>
        <translation>磁盘空间不足</translation>
    </message>
    <message>
        <source>Insufficient permissions</source>
        <translation>权限不足</translation>
    </message>
    <message>
        <source>Invalid installation path</source>
        <translation>安装路径无效</translation>
    </message>
    <message>
        <source>Invalid path format</source>
        <translation>路径格式无效</translation>
    </message>
    <message>
        <source>No installation files available or deploy tool not initialized.</source>
        <translation>没有可用的安装文件，或部署工具未初始化。</translation>
    </message>
    <message>
        <source>No products selected</source>
        <translation>未选择产品</translation>
    </message>
    <message>
        <source>No write permission for the installation directory. Please choose another location or run with administrator privileges.</source>
        <translation>没有安装目录的写入权限。请选择其他位置，或以管理员权限运行。</translation>
    </message>
    <message>
        <source>Option</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Path cannot be empty</source>
        <translation>路径不能为空</translation>
    </message>
    <message>
        <source>Path does not exist and cannot be created</source>
        <translation>路径不存在且无法创建</translation>
    </message>
    <message>
        <source>Path is not accessible, need administrative privileges</source>
        <translation>路径无法访问，需要管理员权限</translation>
    </message>
    <message>
        <source>Path is not writable, need administrative privileges</source>
        <translation>路径不可写，需要管理员权限</translation>
    </message>
    <message>
        <source>Path is too long</source>
        <translation>路径过长</translation>
    </message>
    <message>
        <source>Please select at least one product to install.</source>
        <translation>请至少选择一个要安装的产品。</translation>
    </message>
    <message>
        <source>Please try again or check your connection.</source>
        <translation>请重试或检查网络连接。</translation>
    </message>
    <message>
        <source>Prepare installation</source>
        <translation>准备安装</translation>
    </message>
    <message>
        <source>Preparing to download %1 product(s)</source>
        <translation>正在准备下载 %1 个产品</translation>
    </message>
    <message>
        <source>Preparing to install %1...</source>
        <translation>正在准备安装 %1...</translation>
    </message>
    <message>
        <source>Re-installation does not allow changes to Workspace path. Please go to Setting in ZorvLauncher for migration.</source>
        <translation>重新安装时不允许更改工作空间路径。请前往 Zorv启动器 的设置中进行迁移。</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Run ZorvLauncher</source>
        <translation>运行 Zorv启动器</translation>
    </message>
    <message>
        <source>Select Install Directory</source>
        <translation>选择安装目录</translation>
    </message>
    <message>
        <source>Select Workspace Directory</source>
        <translation>选择工作空间目录</translation>
    </message>
    <message>
        <source>Speed: %1/s</source>
        <translation>速度：%1/s</translation>
    </message>
    <message>
        <source>Speed: %1/s </source>
        <translation>速度: %1/s </translation>
    </message>
    <message>
        <source>Speed: --</source>
        <translation>速度：--</translation>
    </message>
    <message>
        <source>Starting Downloads</source>
        <translation>开始下载</translation>
    </message>
    <message>
        <source>Starting environment detection...</source>
        <translation>正在开始环境检测...</translation>
    </message>
    <message>
        <source>Starting file download...</source>
        <translation>正在开始下载文件...</translation>
    </message>
    <message>
        <source>Starting product installation...</source>
        <translation>正在开始安装产品...</translation>
    </message>
    <message>
        <source>The following related programs are running, please close them and try again:</source>
        <translation>以下相关程序正在运行，请关闭后重试：</translation>
    </message>
    <message>
        <source>The specified installation path does not exist and cannot be created. Please choose a valid directory.</source>
        <translation>指定的安装路径不存在且无法创建。请选择一个有效的目录。</translation>
    </message>
    <message>
        <source>The specified installation path is a file. Please choose a valid directory.</source>
        <translation>指定的安装路径是一个文件。请选择一个有效的目录。</translation>
    </message>
    <message>
        <source>Unable to retrieve the latest version information for Zorv Launcher. Please check your network connection and try again.</source>
        <translation>无法获取 Zorv 启动器的最新版本信息。请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>Unable to retrieve the latest version information for Zorv Lite. Please check your network connection and try again.</source>
        <translation>无法获取 Zorv Lite 的最新版本信息。请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>Unable to retrieve the latest version information for Zorv Render. Please check your network connection and try again.</source>
        <translation>无法获取 Zorv 渲染器的最新版本信息。请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>Verification Complete</source>
        <translation>校验完成</translation>
    </message>
    <message>
        <source>Verification Failed</source>
        <translation>校验失败</translation>
    </message>
    <message>
        <source>Verifying Download</source>
        <translation>正在校验下载文件</translation>
    </message>
    <message>
        <source>Workspace Location</source>
        <translation>工作空间位置</translation>
    </message>
    <message>
        <source>Zorv Installer</source>
        <translation>Zorv 安装程序</translation>
    </message>
    <message>
        <source>Zorv Launcher</source>
        <translation>Zorv 启动器</translation>
    </message>
    <message>
        <source>Zorv Lite</source>
        <translation>Zorv Lite</translation>
    </message>
    <message>
        <source>Zorv Render</source>
        <translation>Zorv 渲染器</translation>
    </message>
</context>
<context>
    <name>ProductWidget</name>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
</context>
</TS>
