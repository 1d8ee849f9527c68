<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CertInfoDialog</name>
    <message>
        <source>Cert Info</source>
        <translation>证书信息</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>详细信息</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>使用者</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>颁发者</translation>
    </message>
    <message>
        <source>Start Time</source>
        <translation>生效时间</translation>
    </message>
    <message>
        <source>End Time</source>
        <translation>到期时间</translation>
    </message>
    <message>
        <source>Signature algorithm</source>
        <translation>签名算法</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>序列号</translation>
    </message>
</context>
<context>
    <name>ChangeLabelDialog</name>
    <message>
        <source>Change UKey Name</source>
        <translation>修改UKey名称</translation>
    </message>
    <message>
        <source>UKey name, at most 32 bytes (a Chinese character takes 3):</source>
        <translation>UKey名称，最长32字节（一个汉字占3字节）：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The UKey name should not be blank</source>
        <translation>UKey名称不能为空</translation>
    </message>
    <message>
        <source>The UKey name is longer than 32 bytes</source>
        <translation>UKey名称超过32字节</translation>
    </message>
</context>
<context>
    <name>DeviceManage</name>
    <message>
        <source>Verify UKey Password</source>
        <translation>验证UKey密码</translation>
    </message>
    <message>
        <source>Change UKey Password</source>
        <translation>修改UKey密码</translation>
    </message>
    <message>
        <source>Format UKey</source>
        <translation>初始化UKey</translation>
    </message>
    <message>
        <source>UKey Optimalize</source>
        <translation>UKey优化</translation>
    </message>
    <message>
        <source>UKey Cert Detect</source>
        <translation>UKey证书检测</translation>
    </message>
    <message>
        <source>Change Device Label</source>
        <translation>修改UKey名称</translation>
    </message>
    <message>
        <source> Successed</source>
        <translation>成功</translation>
    </message>
    <message>
        <source> Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source> Failed, UKey Password Is Locked</source>
        <translation>失败，UKey密码已锁定</translation>
    </message>
    <message>
        <source> Failed, Admin Password Is Locked</source>
        <translation>失败，管理员密码已锁定</translation>
    </message>
    <message>
        <source> Failed, Invalid Arguments</source>
        <translation>失败，参数无效</translation>
    </message>
    <message>
        <source> Finished</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>After testing ,everything on your UKey certificate is normal</source>
        <translation>经检测，您的UKey证书一切正常</translation>
    </message>
    <message>
        <source>You have cancelled the certificate test</source>
        <translation>您已取消证书检测</translation>
    </message>
    <message>
        <source>You have excedded the time limit and did not press the button to confirm</source>
        <translation>您未在规定时间内按键确认</translation>
    </message>
    <message>
        <source>After testing, your UKey certificate is abnormal. Suggest applying for a certificate update at the counter</source>
        <translation>经检测，您的UKey证书异常，建议到柜台申请更新证书</translation>
    </message>
    <message>
        <source>Set UKey Password</source>
        <translation>设置UKey密码</translation>
    </message>
    <message>
        <source>Timeout, canceled</source>
        <translation>超时，已取消</translation>
    </message>
    <message>
        <source>UKey Settings</source>
        <translation>UKey设置</translation>
    </message>
    <message>
        <source> Failed, The UKey Has Been Removed</source>
        <translation>失败，UKey已被拔出</translation>
    </message>
    <message>
        <source>No certificate on your UKey could be tested: this UKey cannot confirm the test signature</source>
        <translation>您的UKey中没有可检测的证书：此UKey无法确认检测签名</translation>
    </message>
    <message>
        <source>No certificate on your UKey could be tested: none is stored with its key pair</source>
        <translation>您的UKey中没有可检测的证书：没有与密钥对一起存放的证书</translation>
    </message>
    <message>
        <source>The certificate test could not be completed: the UKey refused the test (code %1). Your certificate was not judged</source>
        <translation>证书检测未能完成：UKey拒绝了检测（错误码 %1）。未对您的证书作出判断</translation>
    </message>
    <message>
        <source>The password setting could not be read from the UKey (code %1)</source>
        <translation>无法从UKey读取密码设置（错误码 %1）</translation>
    </message>
    <message>
        <source>The password setting could not be saved on the UKey (code %1), it is unchanged</source>
        <translation>密码设置未能保存到UKey（错误码 %1），设置未改变</translation>
    </message>
</context>
<context>
    <name>InfoTipsDialog</name>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Download Client</source>
        <translation>下载网银助手</translation>
    </message>
    <message>
        <source>Next time</source>
        <translation>下次再说</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>不再提示</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Always Open Client</source>
        <translation>总是打开网银助手</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>NKL Bank Certificate Management Tool (Quillonix)</source>
        <translation>NKL银行证书管理工具（Quillonix）</translation>
    </message>
    <message>
        <source>Select UKey:</source>
        <translation>选择UKey：</translation>
    </message>
    <message>
        <source>UKey</source>
        <translation>UKey</translation>
    </message>
    <message>
        <source>UKey Operations</source>
        <translation>UKey操作</translation>
    </message>
    <message>
        <source>Verify Password</source>
        <translation>验证密码</translation>
    </message>
    <message>
        <source>Change Password</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>Change Label</source>
        <translation>修改名称</translation>
    </message>
    <message>
        <source>Informations</source>
        <translation>UKey信息</translation>
    </message>
    <message>
        <source>Initialize</source>
        <translation>初始化</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>No UKey plugged in</source>
        <translation>未插入UKey</translation>
    </message>
    <message>
        <source>UKey Information</source>
        <translation>UKey信息</translation>
    </message>
    <message>
        <source>UKey Label:</source>
        <translation>UKey名称：</translation>
    </message>
    <message>
        <source>UKey SN:</source>
        <translation>UKey序列号：</translation>
    </message>
    <message>
        <source>Password Locked:</source>
        <translation>密码是否锁定：</translation>
    </message>
    <message>
        <source>Retry Times Left:</source>
        <translation>剩余重试次数：</translation>
    </message>
    <message>
        <source>Default Password:</source>
        <translation>是否初始密码：</translation>
    </message>
    <message>
        <source>Cert</source>
        <translation>证书</translation>
    </message>
    <message>
        <source>View Cert</source>
        <translation>查看证书</translation>
    </message>
    <message>
        <source>UKey Optimalize</source>
        <translation>UKey优化</translation>
    </message>
    <message>
        <source>UKey Cert Detect</source>
        <translation>UKey证书检测</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Tool Version:</source>
        <translation>工具版本：</translation>
    </message>
    <message>
        <source>OS Information:</source>
        <translation>操作系统：</translation>
    </message>
    <message>
        <source>CPU Infomation:</source>
        <translation>CPU架构：</translation>
    </message>
    <message>
        <source>Published by Quillonix for NKL Bank</source>
        <translation>Quillonix 为 NKL 银行出品</translation>
    </message>
    <message>
        <source>Copyright (C) Quillonix. All rights reserved.</source>
        <translation>版权所有 (C) Quillonix，保留所有权利。</translation>
    </message>
    <message>
        <source>Your certficate has already expired at %1, Please update cert as soon as possible. Please open online banking assist or visit the counter of our outlets for update</source>
        <translation>您的证书已于%1过期，请尽快更新证书。请打开网银助手或到我行网点柜台更新</translation>
    </message>
    <message>
        <source>Recommended to use a personal online banking assist</source>
        <translation>建议使用个人网银助手</translation>
    </message>
    <message>
        <source>Whether to open the personal online banking client</source>
        <translation>是否打开个人网银助手</translation>
    </message>
    <message>
        <source>Your certficate will be expired at %1, Please download online banking assist to update cert as soon as possible</source>
        <translation>您的证书将于%1过期，请下载网银助手尽快更新证书</translation>
    </message>
    <message>
        <source>Your certficate will be expired at %1, Please update cert in online banking assist</source>
        <translation>您的证书将于%1过期，请在网银助手中更新证书</translation>
    </message>
    <message>
        <source>Your certficate will be expired at %1, Please open the online banking assist to update cert as soon as possible</source>
        <translation>您的证书将于%1过期，请打开网银助手尽快更新证书</translation>
    </message>
    <message>
        <source>Your certficate has already expired at %1, Please update cert as soon as possible. Please update UKey in Cert Management-Cert Update on the client home page (lower left corner)</source>
        <translation>您的证书已于%1过期，请尽快更新证书。请在网银助手首页（左下角）证书管理-证书更新中更新UKey</translation>
    </message>
    <message>
        <source>Online banking assist has already instaled, Whether to open it?</source>
        <translation>网银助手已安装，是否打开？</translation>
    </message>
    <message>
        <source>Suggest to use online banking assist to improve the using</source>
        <translation>建议使用网银助手以获得更好的体验</translation>
    </message>
    <message>
        <source>Your certficate will be expired at %1, Please update cert as soon as possible</source>
        <translation>您的证书将于%1过期，请尽快更新证书</translation>
    </message>
    <message>
        <source>Your certficate has already expired at %1, Please update cert as soon as possible. It needs to be handled at the counter of NKL outlets if more than 6 months</source>
        <translation>您的证书已于%1过期，请尽快更新证书。过期超过6个月需到NKL网点柜台办理</translation>
    </message>
    <message>
        <source>Your certficate has already expired, It needs to be updated at the counter of NKL outlets</source>
        <translation>您的证书已过期，需到NKL网点柜台更新</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Init DeviceLibs Failed</source>
        <translation>设备库初始化失败</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Already Known</source>
        <translation>我知道了</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>使用者</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>颁发者</translation>
    </message>
    <message>
        <source>Start Time</source>
        <translation>生效时间</translation>
    </message>
    <message>
        <source>End Time</source>
        <translation>到期时间</translation>
    </message>
    <message>
        <source>No UKey inserted</source>
        <translation>未插入UKey</translation>
    </message>
    <message>
        <source>UKey has already inserted</source>
        <translation>UKey已插入</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
</context>
<context>
    <name>MessageDialog</name>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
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
    <name>SettingDialog</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Sign with inputting password everytimes</source>
        <translation>签名时是否每次输入密码</translation>
    </message>
    <message>
        <source>Yes, input password everytimes</source>
        <translation>是，每次都输入密码</translation>
    </message>
    <message>
        <source>No, needn&apos;t input password everytimes</source>
        <translation>否，无需每次输入密码</translation>
    </message>
    <message>
        <source>Open official website when UKey plugging in</source>
        <translation>插入UKey时打开官方网站</translation>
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
</TS>
