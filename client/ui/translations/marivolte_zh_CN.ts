<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ui::AppController</name>
    <message>
        <source>Could not reach the server.</source>
        <translation>无法连接到服务器。</translation>
    </message>
    <message>
        <source>Proxy authentication failed.</source>
        <translation>代理服务器身份验证失败。</translation>
    </message>
    <message>
        <source>Connection lost.</source>
        <translation>连接已断开。</translation>
    </message>
    <message>
        <source>Could not reach the proxy server.</source>
        <translation>无法连接到代理服务器。</translation>
    </message>
    <message>
        <source>Connection Failed: </source>
        <translation>连接失败：</translation>
    </message>
    <message>
        <source>Login Failed.<byte value="xd"/>
Reason: </source>
        <translation>登录失败。<byte value="xd"/>
原因：</translation>
    </message>
    <message>
        <source>Error: The server version is earlier than 2008.</source>
        <translation>错误：服务器版本早于 2008。</translation>
    </message>
    <message>
        <source>Only one user can present document or desktop.</source>
        <translation>同一时间只能有一位用户演示文档或桌面。</translation>
    </message>
    <message>
        <source>Marivolte Meeting</source>
        <translation>Marivolte 网络会议</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Wrong Password.</source>
        <translation>密码错误。</translation>
    </message>
    <message>
        <source>Conference doesn&apos;t exist.</source>
        <translation>会议不存在。</translation>
    </message>
    <message>
        <source>A participant</source>
        <translation>一位与会者</translation>
    </message>
    <message>
        <source>%1 is presenting now.</source>
        <translation>%1 正在演示。</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Reconnecting… (next attempt in %1 s)</source>
        <translation>正在重新连接…（%1 秒后重试）</translation>
    </message>
    <message>
        <source>Reconnect</source>
        <translation>重新连接</translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation>正在重新连接…</translation>
    </message>
    <message>
        <source>Reconnected</source>
        <translation>已重新连接</translation>
    </message>
</context>
<context>
    <name>ui::CAboutDlg</name>
    <message>
        <source>About Marivolte Meeting</source>
        <translation>关于 Marivolte 网络会议</translation>
    </message>
    <message>
        <source>Marivolte Meeting Version 2008</source>
        <translation>Marivolte 网络会议 2008 版</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>Meetings, chat and shared desktops for every participant.</source>
        <translation>为每位与会者提供会议、聊天和桌面共享。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>ui::CJoinDialog</name>
    <message>
        <source>The text is not a meeting parameter text (server=...;cname=...;csid=...;uname=...).</source>
        <translation>该文本不是会议参数文本（server=...;cname=...;csid=...;uname=...）。</translation>
    </message>
    <message>
        <source>The server must be a host name, optionally with a colon and a port from 1 to 65535.</source>
        <translation>服务器必须是主机名，可以加上冒号和 1 到 65535 之间的端口。</translation>
    </message>
    <message>
        <source>Please enter your name.</source>
        <translation>请输入您的姓名。</translation>
    </message>
    <message>
        <source>Join a Meeting - Marivolte Meeting</source>
        <translation>加入会议 - Marivolte 网络会议</translation>
    </message>
    <message>
        <source>Paste a marivolte://join link or parameter text here</source>
        <translation>在此粘贴 marivolte://join 链接或参数文本</translation>
    </message>
    <message>
        <source>Remember the password</source>
        <translation>记住密码</translation>
    </message>
    <message>
        <source>Link:</source>
        <translation>链接：</translation>
    </message>
    <message>
        <source>Server:</source>
        <translation>服务器：</translation>
    </message>
    <message>
        <source>Conference:</source>
        <translation>会议：</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>Your name:</source>
        <translation>您的姓名：</translation>
    </message>
    <message>
        <source>Join</source>
        <translation>加入</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
</context>
<context>
    <name>ui::CMainFrame</name>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>退出(&amp;X)</translation>
    </message>
    <message>
        <source>Presentation</source>
        <translation>演示</translation>
    </message>
    <message>
        <source>Send Audio</source>
        <translation>发送音频</translation>
    </message>
    <message>
        <source>Send Video</source>
        <translation>发送视频</translation>
    </message>
    <message>
        <source>Share Desktop</source>
        <translation>共享桌面</translation>
    </message>
    <message>
        <source>Share Document</source>
        <translation>共享文档</translation>
    </message>
    <message>
        <source>New Document</source>
        <translation>新建文档</translation>
    </message>
    <message>
        <source>New PowerPoint Slide Show</source>
        <translation>新建 PowerPoint 幻灯片</translation>
    </message>
    <message>
        <source>New Visio Drawing</source>
        <translation>新建 Visio 绘图</translation>
    </message>
    <message>
        <source>New Word Document</source>
        <translation>新建 Word 文档</translation>
    </message>
    <message>
        <source>New Excel Sheet</source>
        <translation>新建 Excel 工作表</translation>
    </message>
    <message>
        <source>New Graph Chart</source>
        <translation>新建图表</translation>
    </message>
    <message>
        <source>New PaintBrush Image</source>
        <translation>新建画图图像</translation>
    </message>
    <message>
        <source>Open Document</source>
        <translation>打开文档</translation>
    </message>
    <message>
        <source>Open Powerpoint Slide Show</source>
        <translation>打开 PowerPoint 幻灯片</translation>
    </message>
    <message>
        <source>Open Visio Drawing</source>
        <translation>打开 Visio 绘图</translation>
    </message>
    <message>
        <source>Open Word Document</source>
        <translation>打开 Word 文档</translation>
    </message>
    <message>
        <source>Open Excel Sheet</source>
        <translation>打开 Excel 工作表</translation>
    </message>
    <message>
        <source>Open Graph Chart</source>
        <translation>打开图表</translation>
    </message>
    <message>
        <source>Open PaintBrush Image</source>
        <translation>打开画图图像</translation>
    </message>
    <message>
        <source>Close  Document</source>
        <translation>关闭文档</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>查看(&amp;V)</translation>
    </message>
    <message>
        <source>&amp;Toolbar</source>
        <translation>工具栏(&amp;T)</translation>
    </message>
    <message>
        <source>&amp;Status Bar</source>
        <translation>状态栏(&amp;S)</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>工具</translation>
    </message>
    <message>
        <source>Options ...</source>
        <translation>选项...</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;About Marivolte Meeting...</source>
        <translation>关于 Marivolte 网络会议(&amp;A)...</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>工具栏</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>就绪</translation>
    </message>
    <message>
        <source>My Document</source>
        <translation>我的文档</translation>
    </message>
    <message>
        <source>Shared Document</source>
        <translation>共享的文档</translation>
    </message>
    <message>
        <source>CAP</source>
        <translation>大写</translation>
    </message>
    <message>
        <source>NUM</source>
        <translation>数字</translation>
    </message>
    <message>
        <source>SCRL</source>
        <translation>滚动</translation>
    </message>
    <message>
        <source>PowerPoint Slide Shows (*.ppt *.pptx *.pps *.ppsx *.odp)</source>
        <translation>PowerPoint 幻灯片 (*.ppt *.pptx *.pps *.ppsx *.odp)</translation>
    </message>
    <message>
        <source>Visio Drawings (*.vsd *.vsdx)</source>
        <translation>Visio 绘图 (*.vsd *.vsdx)</translation>
    </message>
    <message>
        <source>Word Documents (*.doc *.docx *.rtf *.odt)</source>
        <translation>Word 文档 (*.doc *.docx *.rtf *.odt)</translation>
    </message>
    <message>
        <source>Excel Sheets (*.xls *.xlsx *.ods)</source>
        <translation>Excel 工作表 (*.xls *.xlsx *.ods)</translation>
    </message>
    <message>
        <source>Graph Charts (*.xls *.xlsx *.ods)</source>
        <translation>图表 (*.xls *.xlsx *.ods)</translation>
    </message>
    <message>
        <source>PaintBrush Images (*.bmp *.png *.jpg)</source>
        <translation>画图图像 (*.bmp *.png *.jpg)</translation>
    </message>
    <message>
        <source>Presenting documents is not available in this version.</source>
        <translation>此版本尚不支持演示文档。</translation>
    </message>
    <message>
        <source>You are sharing your desktop.</source>
        <translation>您正在共享桌面。</translation>
    </message>
    <message>
        <source>You are sharing a document.</source>
        <translation>您正在共享文档。</translation>
    </message>
    <message>
        <source>Next Pane</source>
        <translation>下一窗格</translation>
    </message>
    <message>
        <source>Previous Pane</source>
        <translation>上一窗格</translation>
    </message>
    <message>
        <source>Allow Remote Control</source>
        <translation>允许远程控制</translation>
    </message>
    <message>
        <source>Sending audio is not available in this version.</source>
        <translation>此版本尚不支持发送音频。</translation>
    </message>
    <message>
        <source>Sending video is not available in this version.</source>
        <translation>此版本尚不支持发送视频。</translation>
    </message>
    <message>
        <source>Sharing the desktop is not available in this version.</source>
        <translation>此版本尚不支持共享桌面。</translation>
    </message>
    <message>
        <source>Sharing a document is not available in this version.</source>
        <translation>此版本尚不支持共享文档。</translation>
    </message>
    <message>
        <source>%1 is presenting</source>
        <translation>%1 正在演示</translation>
    </message>
    <message>
        <source>open a document in &quot;My Document&quot; first</source>
        <translation>请先在“我的文档”中打开文档</translation>
    </message>
    <message>
        <source>no document is open</source>
        <translation>没有打开的文档</translation>
    </message>
    <message>
        <source>only while you share your desktop</source>
        <translation>仅在您共享桌面时可用</translation>
    </message>
    <message>
        <source>%1 is presenting.</source>
        <translation>%1 正在演示。</translation>
    </message>
    <message>
        <source>Remote control is allowed.</source>
        <translation>已允许远程控制。</translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation>正在重新连接…</translation>
    </message>
    <message>
        <source>Shared Screen</source>
        <translation>共享的屏幕</translation>
    </message>
    <message>
        <source>%1 is controlling your desktop.</source>
        <translation>%1 正在控制您的桌面。</translation>
    </message>
    <message>
        <source>%1 tried to control your desktop (Allow Remote Control is off).</source>
        <translation>%1 试图控制您的桌面（“允许远程控制”已关闭）。</translation>
    </message>
</context>
<context>
    <name>ui::CPanelStatic</name>
    <message>
        <source>Nobody is presenting yet.
When a presenter shares the desktop or a document, it appears here.</source>
        <translation>目前还没有人在演示。
主讲人共享桌面或文档后，内容将显示在这里。</translation>
    </message>
    <message>
        <source>%1 is presenting.
The shared desktop or document appears here.</source>
        <translation>%1 正在演示。
共享的桌面或文档将显示在这里。</translation>
    </message>
</context>
<context>
    <name>ui::CProxyAuthenticateDialog</name>
    <message>
        <source>Proxy Authentication</source>
        <translation>代理服务器身份验证</translation>
    </message>
    <message>
        <source>Realm:</source>
        <translation>领域：</translation>
    </message>
    <message>
        <source>User Name:</source>
        <translation>用户名：</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密码：</translation>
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
    <name>ui::CShareSpaceView</name>
    <message>
        <source>No document is open.
Use Presentation &gt; New Document or Open Document to present one.</source>
        <translation>尚未打开文档。
请使用“演示 &gt; 新建文档”或“打开文档”来演示文档。</translation>
    </message>
</context>
<context>
    <name>ui::CTip1Dialog</name>
    <message>
        <source>Tip - Marivolte Meeting</source>
        <translation>提示 - Marivolte 网络会议</translation>
    </message>
    <message>
        <source>To share the document window to other meeting participants, click the </source>
        <translation>要将文档窗口共享给其他与会者，请单击顶部工具栏上的</translation>
    </message>
    <message>
        <source>Share Document</source>
        <translation>共享文档</translation>
    </message>
    <message>
        <source> button on the top toolbar.</source>
        <translation>按钮。</translation>
    </message>
    <message>
        <source>&lt;--   Share Document</source>
        <translation>&lt;--   共享文档</translation>
    </message>
    <message>
        <source>Do not show this dialog next time.</source>
        <translation>下次不再显示此对话框。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>ui::CWMOptionsDialog</name>
    <message>
        <source>Options - Marivolte Meeting</source>
        <translation>选项 - Marivolte 网络会议</translation>
    </message>
    <message>
        <source>256 Colors</source>
        <translation>256 色</translation>
    </message>
    <message>
        <source>High Quality (16 bit)</source>
        <translation>高质量（16 位）</translation>
    </message>
    <message>
        <source>32 kbps</source>
        <translation>32 kbps</translation>
    </message>
    <message>
        <source>64 kbps</source>
        <translation>64 kbps</translation>
    </message>
    <message>
        <source>128 kbps</source>
        <translation>128 kbps</translation>
    </message>
    <message>
        <source>256 kbps</source>
        <translation>256 kbps</translation>
    </message>
    <message>
        <source>512 kbps</source>
        <translation>512 kbps</translation>
    </message>
    <message>
        <source>1 Mbps</source>
        <translation>1 Mbps</translation>
    </message>
    <message>
        <source>2Mbps</source>
        <translation>2 Mbps</translation>
    </message>
    <message>
        <source>5 Mbps</source>
        <translation>5 Mbps</translation>
    </message>
    <message>
        <source>10 Mbps</source>
        <translation>10 Mbps</translation>
    </message>
    <message>
        <source>Fit window</source>
        <translation>适应窗口</translation>
    </message>
    <message>
        <source>No scaling</source>
        <translation>不缩放</translation>
    </message>
    <message>
        <source>Lowest</source>
        <translation>最低</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>低</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>中</translation>
    </message>
    <message>
        <source>High</source>
        <translation>高</translation>
    </message>
    <message>
        <source>Highest</source>
        <translation>最高</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>默认</translation>
    </message>
    <message>
        <source>Desktop/Document Sharing</source>
        <translation>桌面/文档共享</translation>
    </message>
    <message>
        <source>Colors:</source>
        <translation>颜色：</translation>
    </message>
    <message>
        <source>Speed:</source>
        <translation>速度：</translation>
    </message>
    <message>
        <source>Desktop/Document Viewing</source>
        <translation>桌面/文档查看</translation>
    </message>
    <message>
        <source>Scaling:</source>
        <translation>缩放：</translation>
    </message>
    <message>
        <source>Video Sending</source>
        <translation>视频发送</translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation>质量：</translation>
    </message>
    <message>
        <source>Source:</source>
        <translation>来源：</translation>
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
    <name>ui::CWebMeetingView</name>
    <message>
        <source>Members:</source>
        <translation>与会者：</translation>
    </message>
    <message>
        <source>Messages:</source>
        <translation>消息：</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>发送</translation>
    </message>
    <message>
        <source>(no name)</source>
        <translation>（无名）</translation>
    </message>
    <message>
        <source>(you)</source>
        <translation>（您）</translation>
    </message>
    <message>
        <source>You are presenting</source>
        <translation>您正在演示</translation>
    </message>
    <message>
        <source>Presenting</source>
        <translation>正在演示</translation>
    </message>
</context>
<context>
    <name>ui::ChatInputBox</name>
    <message>
        <source>&amp;Undo</source>
        <translation>撤消(&amp;U)</translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation>剪切(&amp;T)</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>复制(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>粘贴(&amp;P)</translation>
    </message>
</context>
<context>
    <name>ui::MsgEditCtrl</name>
    <message>
        <source>&amp;Copy</source>
        <translation>复制(&amp;C)</translation>
    </message>
</context>
</TS>
