<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>ui::AppController</name>
    <message>
        <source>Could not reach the server.</source>
        <translation>無法連線到伺服器。</translation>
    </message>
    <message>
        <source>Proxy authentication failed.</source>
        <translation>Proxy 伺服器驗證失敗。</translation>
    </message>
    <message>
        <source>Connection lost.</source>
        <translation>連線已中斷。</translation>
    </message>
    <message>
        <source>Could not reach the proxy server.</source>
        <translation>無法連線到 Proxy 伺服器。</translation>
    </message>
    <message>
        <source>Connection Failed: </source>
        <translation>連線失敗：</translation>
    </message>
    <message>
        <source>Login Failed.<byte value="xd"/>
Reason: </source>
        <translation>登入失敗。<byte value="xd"/>
原因：</translation>
    </message>
    <message>
        <source>Error: The server version is earlier than 2008.</source>
        <translation>錯誤：伺服器版本早於 2008。</translation>
    </message>
    <message>
        <source>Only one user can present document or desktop.</source>
        <translation>同一時間只能有一位使用者簡報文件或桌面。</translation>
    </message>
    <message>
        <source>Marivolte Meeting</source>
        <translation>Marivolte 網路會議</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Wrong Password.</source>
        <translation>密碼錯誤。</translation>
    </message>
    <message>
        <source>Conference doesn&apos;t exist.</source>
        <translation>會議不存在。</translation>
    </message>
    <message>
        <source>A participant</source>
        <translation>一位與會者</translation>
    </message>
    <message>
        <source>%1 is presenting now.</source>
        <translation>%1 正在簡報。</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>重試</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>結束</translation>
    </message>
    <message>
        <source>Reconnecting… (next attempt in %1 s)</source>
        <translation>正在重新連線…（%1 秒後重試）</translation>
    </message>
    <message>
        <source>Reconnect</source>
        <translation>重新連線</translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation>正在重新連線…</translation>
    </message>
    <message>
        <source>Reconnected</source>
        <translation>已重新連線</translation>
    </message>
</context>
<context>
    <name>ui::CAboutDlg</name>
    <message>
        <source>About Marivolte Meeting</source>
        <translation>關於 Marivolte 網路會議</translation>
    </message>
    <message>
        <source>Marivolte Meeting Version 2008</source>
        <translation>Marivolte 網路會議 2008 版</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>Meetings, chat and shared desktops for every participant.</source>
        <translation>為每位與會者提供會議、聊天與桌面共用。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>ui::CJoinDialog</name>
    <message>
        <source>The text is not a meeting parameter text (server=...;cname=...;csid=...;uname=...).</source>
        <translation>此文字不是會議參數文字（server=...;cname=...;csid=...;uname=...）。</translation>
    </message>
    <message>
        <source>The server must be a host name, optionally with a colon and a port from 1 to 65535.</source>
        <translation>伺服器必須是主機名稱，可加上冒號與 1 到 65535 之間的連接埠。</translation>
    </message>
    <message>
        <source>Please enter your name.</source>
        <translation>請輸入您的名稱。</translation>
    </message>
    <message>
        <source>Join a Meeting - Marivolte Meeting</source>
        <translation>加入會議 - Marivolte 網路會議</translation>
    </message>
    <message>
        <source>Paste a marivolte://join link or parameter text here</source>
        <translation>在此貼上 marivolte://join 連結或參數文字</translation>
    </message>
    <message>
        <source>Remember the password</source>
        <translation>記住密碼</translation>
    </message>
    <message>
        <source>Link:</source>
        <translation>連結：</translation>
    </message>
    <message>
        <source>Server:</source>
        <translation>伺服器：</translation>
    </message>
    <message>
        <source>Conference:</source>
        <translation>會議：</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密碼：</translation>
    </message>
    <message>
        <source>Your name:</source>
        <translation>您的名稱：</translation>
    </message>
    <message>
        <source>Join</source>
        <translation>加入</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>結束</translation>
    </message>
</context>
<context>
    <name>ui::CMainFrame</name>
    <message>
        <source>&amp;File</source>
        <translation>檔案(&amp;F)</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>結束(&amp;X)</translation>
    </message>
    <message>
        <source>Presentation</source>
        <translation>簡報</translation>
    </message>
    <message>
        <source>Send Audio</source>
        <translation>傳送音訊</translation>
    </message>
    <message>
        <source>Send Video</source>
        <translation>傳送視訊</translation>
    </message>
    <message>
        <source>Share Desktop</source>
        <translation>共用桌面</translation>
    </message>
    <message>
        <source>Share Document</source>
        <translation>共用文件</translation>
    </message>
    <message>
        <source>New Document</source>
        <translation>新增文件</translation>
    </message>
    <message>
        <source>New PowerPoint Slide Show</source>
        <translation>新增 PowerPoint 投影片</translation>
    </message>
    <message>
        <source>New Visio Drawing</source>
        <translation>新增 Visio 繪圖</translation>
    </message>
    <message>
        <source>New Word Document</source>
        <translation>新增 Word 文件</translation>
    </message>
    <message>
        <source>New Excel Sheet</source>
        <translation>新增 Excel 工作表</translation>
    </message>
    <message>
        <source>New Graph Chart</source>
        <translation>新增圖表</translation>
    </message>
    <message>
        <source>New PaintBrush Image</source>
        <translation>新增小畫家圖片</translation>
    </message>
    <message>
        <source>Open Document</source>
        <translation>開啟文件</translation>
    </message>
    <message>
        <source>Open Powerpoint Slide Show</source>
        <translation>開啟 PowerPoint 投影片</translation>
    </message>
    <message>
        <source>Open Visio Drawing</source>
        <translation>開啟 Visio 繪圖</translation>
    </message>
    <message>
        <source>Open Word Document</source>
        <translation>開啟 Word 文件</translation>
    </message>
    <message>
        <source>Open Excel Sheet</source>
        <translation>開啟 Excel 工作表</translation>
    </message>
    <message>
        <source>Open Graph Chart</source>
        <translation>開啟圖表</translation>
    </message>
    <message>
        <source>Open PaintBrush Image</source>
        <translation>開啟小畫家圖片</translation>
    </message>
    <message>
        <source>Close  Document</source>
        <translation>關閉文件</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>檢視(&amp;V)</translation>
    </message>
    <message>
        <source>&amp;Toolbar</source>
        <translation>工具列(&amp;T)</translation>
    </message>
    <message>
        <source>&amp;Status Bar</source>
        <translation>狀態列(&amp;S)</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>工具</translation>
    </message>
    <message>
        <source>Options ...</source>
        <translation>選項...</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>說明(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;About Marivolte Meeting...</source>
        <translation>關於 Marivolte 網路會議(&amp;A)...</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>工具列</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>就緒</translation>
    </message>
    <message>
        <source>My Document</source>
        <translation>我的文件</translation>
    </message>
    <message>
        <source>Shared Document</source>
        <translation>共用的文件</translation>
    </message>
    <message>
        <source>CAP</source>
        <translation>大寫</translation>
    </message>
    <message>
        <source>NUM</source>
        <translation>數字</translation>
    </message>
    <message>
        <source>SCRL</source>
        <translation>捲動</translation>
    </message>
    <message>
        <source>PowerPoint Slide Shows (*.ppt *.pptx *.pps *.ppsx *.odp)</source>
        <translation>PowerPoint 投影片 (*.ppt *.pptx *.pps *.ppsx *.odp)</translation>
    </message>
    <message>
        <source>Visio Drawings (*.vsd *.vsdx)</source>
        <translation>Visio 繪圖 (*.vsd *.vsdx)</translation>
    </message>
    <message>
        <source>Word Documents (*.doc *.docx *.rtf *.odt)</source>
        <translation>Word 文件 (*.doc *.docx *.rtf *.odt)</translation>
    </message>
    <message>
        <source>Excel Sheets (*.xls *.xlsx *.ods)</source>
        <translation>Excel 工作表 (*.xls *.xlsx *.ods)</translation>
    </message>
    <message>
        <source>Graph Charts (*.xls *.xlsx *.ods)</source>
        <translation>圖表 (*.xls *.xlsx *.ods)</translation>
    </message>
    <message>
        <source>PaintBrush Images (*.bmp *.png *.jpg)</source>
        <translation>小畫家圖片 (*.bmp *.png *.jpg)</translation>
    </message>
    <message>
        <source>Presenting documents is not available in this version.</source>
        <translation>此版本尚不支援簡報文件。</translation>
    </message>
    <message>
        <source>You are sharing your desktop.</source>
        <translation>您正在共用桌面。</translation>
    </message>
    <message>
        <source>You are sharing a document.</source>
        <translation>您正在共用文件。</translation>
    </message>
    <message>
        <source>Next Pane</source>
        <translation>下一個窗格</translation>
    </message>
    <message>
        <source>Previous Pane</source>
        <translation>上一個窗格</translation>
    </message>
    <message>
        <source>Allow Remote Control</source>
        <translation>允許遠端控制</translation>
    </message>
    <message>
        <source>Sending audio is not available in this version.</source>
        <translation>此版本尚不支援傳送音訊。</translation>
    </message>
    <message>
        <source>Sending video is not available in this version.</source>
        <translation>此版本尚不支援傳送視訊。</translation>
    </message>
    <message>
        <source>Sharing the desktop is not available in this version.</source>
        <translation>此版本尚不支援共用桌面。</translation>
    </message>
    <message>
        <source>Sharing a document is not available in this version.</source>
        <translation>此版本尚不支援共用文件。</translation>
    </message>
    <message>
        <source>%1 is presenting</source>
        <translation>%1 正在簡報</translation>
    </message>
    <message>
        <source>open a document in &quot;My Document&quot; first</source>
        <translation>請先在「我的文件」中開啟文件</translation>
    </message>
    <message>
        <source>no document is open</source>
        <translation>沒有開啟的文件</translation>
    </message>
    <message>
        <source>only while you share your desktop</source>
        <translation>僅在您共用桌面時可用</translation>
    </message>
    <message>
        <source>%1 is presenting.</source>
        <translation>%1 正在簡報。</translation>
    </message>
    <message>
        <source>Remote control is allowed.</source>
        <translation>已允許遠端控制。</translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation>正在重新連線…</translation>
    </message>
    <message>
        <source>Shared Screen</source>
        <translation>共用的螢幕</translation>
    </message>
    <message>
        <source>%1 is controlling your desktop.</source>
        <translation>%1 正在控制您的桌面。</translation>
    </message>
    <message>
        <source>%1 tried to control your desktop (Allow Remote Control is off).</source>
        <translation>%1 試圖控制您的桌面（「允許遠端控制」已關閉）。</translation>
    </message>
</context>
<context>
    <name>ui::CPanelStatic</name>
    <message>
        <source>Nobody is presenting yet.
When a presenter shares the desktop or a document, it appears here.</source>
        <translation>目前還沒有人在簡報。
簡報者共用桌面或文件後，內容會顯示在這裡。</translation>
    </message>
    <message>
        <source>%1 is presenting.
The shared desktop or document appears here.</source>
        <translation>%1 正在簡報。
共用的桌面或文件會顯示在這裡。</translation>
    </message>
</context>
<context>
    <name>ui::CProxyAuthenticateDialog</name>
    <message>
        <source>Proxy Authentication</source>
        <translation>Proxy 伺服器驗證</translation>
    </message>
    <message>
        <source>Realm:</source>
        <translation>領域：</translation>
    </message>
    <message>
        <source>User Name:</source>
        <translation>使用者名稱：</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密碼：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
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
        <translation>尚未開啟文件。
請使用「簡報 &gt; 新增文件」或「開啟文件」來簡報文件。</translation>
    </message>
</context>
<context>
    <name>ui::CTip1Dialog</name>
    <message>
        <source>Tip - Marivolte Meeting</source>
        <translation>提示 - Marivolte 網路會議</translation>
    </message>
    <message>
        <source>To share the document window to other meeting participants, click the </source>
        <translation>若要將文件視窗共用給其他與會者，請按一下頂端工具列上的</translation>
    </message>
    <message>
        <source>Share Document</source>
        <translation>共用文件</translation>
    </message>
    <message>
        <source> button on the top toolbar.</source>
        <translation>按鈕。</translation>
    </message>
    <message>
        <source>&lt;--   Share Document</source>
        <translation>&lt;--   共用文件</translation>
    </message>
    <message>
        <source>Do not show this dialog next time.</source>
        <translation>下次不要再顯示此對話方塊。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>ui::CWMOptionsDialog</name>
    <message>
        <source>Options - Marivolte Meeting</source>
        <translation>選項 - Marivolte 網路會議</translation>
    </message>
    <message>
        <source>256 Colors</source>
        <translation>256 色</translation>
    </message>
    <message>
        <source>High Quality (16 bit)</source>
        <translation>高品質（16 位元）</translation>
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
        <translation>符合視窗</translation>
    </message>
    <message>
        <source>No scaling</source>
        <translation>不縮放</translation>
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
        <translation>預設</translation>
    </message>
    <message>
        <source>Desktop/Document Sharing</source>
        <translation>桌面/文件共用</translation>
    </message>
    <message>
        <source>Colors:</source>
        <translation>色彩：</translation>
    </message>
    <message>
        <source>Speed:</source>
        <translation>速度：</translation>
    </message>
    <message>
        <source>Desktop/Document Viewing</source>
        <translation>桌面/文件檢視</translation>
    </message>
    <message>
        <source>Scaling:</source>
        <translation>縮放：</translation>
    </message>
    <message>
        <source>Video Sending</source>
        <translation>視訊傳送</translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation>品質：</translation>
    </message>
    <message>
        <source>Source:</source>
        <translation>來源：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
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
        <translation>與會者：</translation>
    </message>
    <message>
        <source>Messages:</source>
        <translation>訊息：</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>傳送</translation>
    </message>
    <message>
        <source>(no name)</source>
        <translation>（無名稱）</translation>
    </message>
    <message>
        <source>(you)</source>
        <translation>（您）</translation>
    </message>
    <message>
        <source>You are presenting</source>
        <translation>您正在簡報</translation>
    </message>
    <message>
        <source>Presenting</source>
        <translation>正在簡報</translation>
    </message>
</context>
<context>
    <name>ui::ChatInputBox</name>
    <message>
        <source>&amp;Undo</source>
        <translation>復原(&amp;U)</translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation>剪下(&amp;T)</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>複製(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>貼上(&amp;P)</translation>
    </message>
</context>
<context>
    <name>ui::MsgEditCtrl</name>
    <message>
        <source>&amp;Copy</source>
        <translation>複製(&amp;C)</translation>
    </message>
</context>
</TS>
