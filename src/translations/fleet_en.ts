<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AddressProgress</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>AlarmBook</name>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>车牌</source>
        <translation>Plate</translation>
    </message>
    <message>
        <source>更新时间</source>
        <translation>Updated</translation>
    </message>
    <message>
        <source>警情</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>次数</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>随车电话</source>
        <translation>Vehicle phone</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>导出...</source>
        <translation>Export...</translation>
    </message>
    <message>
        <source>文件(*.csv)|*.csv</source>
        <translation>Files (*.csv)|*.csv</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>文件已经存在，确认覆盖吗？</source>
        <translation>The file exists already. Overwrite it?</translation>
    </message>
    <message>
        <source>绿行、红停、黄报警、灰离线</source>
        <translation>Green: moving, red: stopped, yellow: alarm, grey: offline</translation>
    </message>
</context>
<context>
    <name>AlarmParameterDialog</name>
    <message>
        <source>限速设置</source>
        <translation>Speed limit</translation>
    </message>
    <message>
        <source>超速持续时间(秒）：</source>
        <translation>Speeding duration (s):</translation>
    </message>
    <message>
        <source>紧急报警间隔(秒）：</source>
        <translation>Emergency report interval (s):</translation>
    </message>
    <message>
        <source>超速持续时间(秒）</source>
        <translation>Speeding duration (s)</translation>
    </message>
    <message>
        <source>紧急报警间隔(秒）</source>
        <translation>Emergency report interval (s)</translation>
    </message>
</context>
<context>
    <name>AlarmWindow</name>
    <message>
        <source>报警信息</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>打印预览</source>
        <translation>Print preview</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>停止声音</source>
        <translation>Stop sound</translation>
    </message>
    <message>
        <source>全部解除</source>
        <translation>Clear all alarms</translation>
    </message>
    <message>
        <source>单车解除</source>
        <translation>Clear this alarm</translation>
    </message>
    <message>
        <source>全部清除</source>
        <translation>Clear all</translation>
    </message>
    <message>
        <source>语音调度</source>
        <translation>Dispatch message</translation>
    </message>
    <message>
        <source>解除选择车辆</source>
        <translation>Clear selected vehicle</translation>
    </message>
    <message>
        <source>解除全部车辆</source>
        <translation>Clear all vehicles</translation>
    </message>
    <message>
        <source>清楚全部</source>
        <translation>Clear all</translation>
    </message>
    <message>
        <source>车辆属性</source>
        <translation>Vehicle properties</translation>
    </message>
    <message>
        <source>该功能尚未提供</source>
        <translation>Not available yet</translation>
    </message>
</context>
<context>
    <name>AnnotationDialog</name>
    <message>
        <source>添加标注</source>
        <translation>Add label</translation>
    </message>
    <message>
        <source>标注名称：</source>
        <translation>Label name:</translation>
    </message>
    <message>
        <source>标注坐标：</source>
        <translation>Label position:</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>保存失败</source>
        <translation>Saving failed</translation>
    </message>
    <message>
        <source>信息保存成功</source>
        <translation>Saved</translation>
    </message>
</context>
<context>
    <name>AppInfo</name>
    <message>
        <source>此程序由系统的软件包安装，请用软件包管理器升级（例如 sudo apt install --only-upgrade fleet-console）。</source>
        <translation>This program was installed from the system's packages; update it with the package manager (for example sudo apt install --only-upgrade fleet-console).</translation>
    </message>
    <message>
        <source>版本：4.3</source>
        <translation>Version 4.3</translation>
    </message>
</context>
<context>
    <name>AreaAlarmWindow</name>
    <message>
        <source>区域报警设置</source>
        <translation>Area alarm settings</translation>
    </message>
    <message>
        <source>区域编号(0-63)：</source>
        <translation>Area number (0-63):</translation>
    </message>
    <message>
        <source>触发时间(秒)：</source>
        <translation>Trigger time (s):</translation>
    </message>
    <message>
        <source>区域范围：</source>
        <translation>Area:</translation>
    </message>
    <message>
        <source>区域限速(千米)：</source>
        <translation>Area speed limit (km/h):</translation>
    </message>
    <message>
        <source>取消区域报警</source>
        <translation>Cancel area alarm</translation>
    </message>
    <message>
        <source>禁止驶出区域</source>
        <translation>No exit</translation>
    </message>
    <message>
        <source>禁止驶入区域</source>
        <translation>No entry</translation>
    </message>
    <message>
        <source>请在地图上绘制区域！</source>
        <translation>Please draw an area on the map!</translation>
    </message>
</context>
<context>
    <name>CaptureList</name>
    <message>
        <source>车牌</source>
        <translation>Plate</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>完成时间</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>图片接收错误</source>
        <translation>Picture reception error</translation>
    </message>
    <message>
        <source>命令已下发</source>
        <translation>Command sent</translation>
    </message>
    <message>
        <source>重新抓拍</source>
        <translation>Taking again</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
</context>
<context>
    <name>CityPanel</name>
    <message>
        <source>地名或拼音首字母</source>
        <translation>Place name or pinyin initials</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CommandDialogs</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>CompanyRules</name>
    <message>
        <source>单位名称不能为空</source>
        <translation>The company name may not be empty</translation>
    </message>
</context>
<context>
    <name>ConsoleApp</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>发现信息版本是否升级？</source>
        <translation>A new version is available. Update now?</translation>
    </message>
    <message>
        <source>升级程序尚未提供</source>
        <translation>The updater is not available yet</translation>
    </message>
    <message>
        <source>无法读取配置文件 %1，本次运行不会修改它，所做的设置也不会被保存。</source>
        <translation>Cannot read the configuration file %1. This run will not change it, and settings made now will not be saved.</translation>
    </message>
    <message>
        <source>演示服务器无法启动：%1</source>
        <translation>The demo server could not start: %1</translation>
    </message>
</context>
<context>
    <name>CsvExport</name>
    <message>
        <source>行数超过Excel工作表的上限（%1行）</source>
        <translation>More rows than an Excel worksheet holds (%1 rows)</translation>
    </message>
    <message>
        <source>无法创建文件</source>
        <translation>Cannot create the file</translation>
    </message>
    <message>
        <source>导出...</source>
        <translation>Export...</translation>
    </message>
    <message>
        <source>文件(*.csv)|*.csv|Excel 工作簿(*.xlsx)|*.xlsx</source>
        <translation>Files (*.csv)|*.csv|Excel workbooks (*.xlsx)|*.xlsx</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>文件已经存在，确认覆盖吗？</source>
        <translation>The file exists already. Overwrite it?</translation>
    </message>
    <message>
        <source>无法覆盖原文件</source>
        <translation>Cannot overwrite the file</translation>
    </message>
    <message>
        <source>无法写入目标文件</source>
        <translation>Cannot write the target file</translation>
    </message>
    <message>
        <source>导出失败：</source>
        <translation>Export failed: </translation>
    </message>
    <message>
        <source>导出完成</source>
        <translation>Export finished</translation>
    </message>
</context>
<context>
    <name>DispatchDialog</name>
    <message>
        <source>调度信息</source>
        <translation>Dispatch message</translation>
    </message>
    <message>
        <source>短信内容（最长125个汉字）：</source>
        <translation>Message (at most 125 Chinese characters):</translation>
    </message>
    <message>
        <source>默认信息：</source>
        <translation>Preset messages:</translation>
    </message>
    <message>
        <source>天气</source>
        <translation>Weather</translation>
    </message>
    <message>
        <source>本系统没有天气数据，无法插入天气信息</source>
        <translation>This system has no weather data; no weather can be inserted</translation>
    </message>
    <message>
        <source>注：自定义短信内容，保存到 info.txt 文件，放置在程序res目录下即可。</source>
        <translation>Note: your own messages go into the file info.txt in the program's res folder.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>FatigueParameterDialog</name>
    <message>
        <source>疲劳驾驶参数设置</source>
        <translation>Fatigue driving settings</translation>
    </message>
    <message>
        <source>0：不进行设置</source>
        <translation>0: not set</translation>
    </message>
    <message>
        <source>疲劳驾驶参数</source>
        <translation>Fatigue driving parameters</translation>
    </message>
    <message>
        <source>连续驾驶时长（分钟）：</source>
        <translation>Continuous driving (minutes):</translation>
    </message>
    <message>
        <source>当天累计驾驶时长（分钟）：</source>
        <translation>Driving time per day (minutes):</translation>
    </message>
    <message>
        <source>最小休息时长（分钟）：</source>
        <translation>Minimum rest (minutes):</translation>
    </message>
    <message>
        <source>疲劳驾驶预警差值：</source>
        <translation>Fatigue warning margin:</translation>
    </message>
    <message>
        <source>设置夜间疲劳驾驶参数</source>
        <translation>Set night fatigue parameters</translation>
    </message>
    <message>
        <source>夜间开关</source>
        <translation>Night switch</translation>
    </message>
    <message>
        <source>0：无夜间疲劳驾驶</source>
        <translation>0: no night fatigue rule</translation>
    </message>
    <message>
        <source>夜间时间段：</source>
        <translation>Night hours:</translation>
    </message>
</context>
<context>
    <name>ForbiddenHoursDialog</name>
    <message>
        <source>夜间开关</source>
        <translation>Night switch</translation>
    </message>
    <message>
        <source>禁行时间段参数设置</source>
        <translation>Driving ban hours</translation>
    </message>
    <message>
        <source>时间段：</source>
        <translation>Hours:</translation>
    </message>
</context>
<context>
    <name>GeoSet</name>
    <message>
        <source>无法读取地图文件：%1</source>
        <translation>Cannot read the map file: %1</translation>
    </message>
    <message>
        <source>不是地图集文件（缺少 !GEOSET）</source>
        <translation>Not a map set file (no !GEOSET)</translation>
    </message>
    <message>
        <source>地图集文件中没有图层</source>
        <translation>The map set file has no layers</translation>
    </message>
</context>
<context>
    <name>Geofence</name>
    <message>
        <source>矩形区域</source>
        <translation>Rectangle</translation>
    </message>
    <message>
        <source>圆形区域</source>
        <translation>Circle</translation>
    </message>
    <message>
        <source>多边形区域</source>
        <translation>Polygon</translation>
    </message>
    <message>
        <source>线路</source>
        <translation>Route</translation>
    </message>
    <message>
        <source>请输入区域名称！</source>
        <translation>Please enter the area name!</translation>
    </message>
    <message>
        <source>请输入整形限速值！</source>
        <translation>Please enter a whole number for the speed limit!</translation>
    </message>
    <message>
        <source>请输入整形超速持续时间值！</source>
        <translation>Please enter a whole number for the speeding duration!</translation>
    </message>
    <message>
        <source>请至少选中一种报警开关选项！</source>
        <translation>Please choose at least one alarm switch!</translation>
    </message>
    <message>
        <source>请日期！</source>
        <translation>Please enter the dates!</translation>
    </message>
    <message>
        <source>结束日期必须大于或等于开始日期！</source>
        <translation>The end date must not be before the start date!</translation>
    </message>
</context>
<context>
    <name>GeofenceEditor</name>
    <message>
        <source>区域编辑</source>
        <translation>Area editor</translation>
    </message>
    <message>
        <source>区域编号：</source>
        <translation>Area number:</translation>
    </message>
    <message>
        <source>区域类型：</source>
        <translation>Area type:</translation>
    </message>
    <message>
        <source>区域名称：</source>
        <translation>Area name:</translation>
    </message>
    <message>
        <source>限速(千米)：</source>
        <translation>Speed limit (km/h):</translation>
    </message>
    <message>
        <source>超速持续时间(秒)：</source>
        <translation>Speeding duration (s):</translation>
    </message>
    <message>
        <source>备注：</source>
        <translation>Remarks:</translation>
    </message>
    <message>
        <source>点集：</source>
        <translation>Points:</translation>
    </message>
    <message>
        <source>报警开关</source>
        <translation>Alarm switches</translation>
    </message>
    <message>
        <source>根据时间</source>
        <translation>By time</translation>
    </message>
    <message>
        <source>限速</source>
        <translation>Speed limit</translation>
    </message>
    <message>
        <source>进区域报给驾驶员</source>
        <translation>Entering: tell the driver</translation>
    </message>
    <message>
        <source>进区域报给平台</source>
        <translation>Entering: tell the platform</translation>
    </message>
    <message>
        <source>出区域报给驾驶员</source>
        <translation>Leaving: tell the driver</translation>
    </message>
    <message>
        <source>出区域报给平台</source>
        <translation>Leaving: tell the platform</translation>
    </message>
    <message>
        <source>有效时间段(不设置日期则为每天时间段)</source>
        <translation>Valid period (without dates, the hours of every day)</translation>
    </message>
    <message>
        <source>开始日期</source>
        <translation>Start date</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>结束日期</source>
        <translation>End date</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End time</translation>
    </message>
    <message>
        <source>线路长度：%1 km</source>
        <translation>Route length: %1 km</translation>
    </message>
    <message>
        <source>区域面积：%1 km²</source>
        <translation>Area: %1 km²</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>保存失败！</source>
        <translation>Saving failed!</translation>
    </message>
    <message>
        <source>信息保存成功！</source>
        <translation>Saved!</translation>
    </message>
</context>
<context>
    <name>GeofenceListWindow</name>
    <message>
        <source>围栏管理</source>
        <translation>Geofences</translation>
    </message>
    <message>
        <source>下载围栏</source>
        <translation>Download geofences</translation>
    </message>
    <message>
        <source>添加矩形区域</source>
        <translation>Add rectangle</translation>
    </message>
    <message>
        <source>添加圆形区域</source>
        <translation>Add circle</translation>
    </message>
    <message>
        <source>添加不规则区域</source>
        <translation>Add polygon</translation>
    </message>
    <message>
        <source>添加线路</source>
        <translation>Add route</translation>
    </message>
    <message>
        <source>修改</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>配置围栏到车辆</source>
        <translation>Give geofence to vehicles</translation>
    </message>
    <message>
        <source>删除车辆围栏</source>
        <translation>Remove vehicles' geofence</translation>
    </message>
    <message>
        <source>删除车辆所有围栏</source>
        <translation>Remove all vehicles' geofences</translation>
    </message>
    <message>
        <source>区域报警</source>
        <translation>Area alarm</translation>
    </message>
    <message>
        <source>编号</source>
        <translation>Number</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>警情状态</source>
        <translation>Alarm state</translation>
    </message>
    <message>
        <source>限速</source>
        <translation>Speed limit</translation>
    </message>
    <message>
        <source>超速允许时间</source>
        <translation>Speeding allowed for</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End time</translation>
    </message>
    <message>
        <source>配置车辆</source>
        <translation>Vehicles</translation>
    </message>
    <message>
        <source>请等待</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>共%1个围栏</source>
        <translation>%1 geofences</translation>
    </message>
    <message>
        <source>无法连接到服务器，网络出现异常</source>
        <translation>Cannot connect to the server; the network has a problem</translation>
    </message>
    <message>
        <source>无法访问服务器，更新地址错误</source>
        <translation>Cannot reach the server; the update address is wrong</translation>
    </message>
    <message>
        <source>请选择要删除的围栏！</source>
        <translation>Please choose the geofence to delete!</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>删除失败</source>
        <translation>Deleting failed</translation>
    </message>
    <message>
        <source>信息删除成功</source>
        <translation>Deleted</translation>
    </message>
    <message>
        <source>你是否确认对车辆列表选中车辆并且设置为你选择区域吗？</source>
        <translation>Give the chosen areas to the vehicles ticked in the vehicle list?</translation>
    </message>
    <message>
        <source>你是否确认对车辆列表选中车辆并且删除你选择区域吗？</source>
        <translation>Remove the chosen areas from the vehicles ticked in the vehicle list?</translation>
    </message>
    <message>
        <source>你是否确认对车辆列表选中车辆删除所有围栏吗？</source>
        <translation>Remove all geofences from the vehicles ticked in the vehicle list?</translation>
    </message>
    <message>
        <source>确认删除围栏“%1”吗？</source>
        <translation>Delete the geofence "%1"?</translation>
    </message>
    <message>
        <source>车辆列表中没有选中的车辆，未发送配置围栏命令</source>
        <translation>No vehicle is ticked in the vehicle list; no fence assignment was sent</translation>
    </message>
    <message>
        <source>已向%1辆车发送配置围栏命令，围栏：%2</source>
        <translation>Fence assignment sent to %1 vehicle(s); fences: %2</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>；%1辆车因连接断开未能发送</source>
        <translation>; %1 vehicle(s) not reached, the link is down</translation>
    </message>
</context>
<context>
    <name>GeofenceWindows</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>显示区域到地图</source>
        <translation>Show on the map</translation>
    </message>
    <message>
        <source>线路围栏请设置拐点速度</source>
        <translation>Set the speeds of a route's turning points</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>设置路段属性</source>
        <translation>Set segment properties</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>绘制区域</source>
        <translation>Draw area</translation>
    </message>
    <message>
        <source>短信调度</source>
        <translation>Send message</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
</context>
<context>
    <name>GroupTreeModel</name>
    <message>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>无效</source>
        <translation>Invalid</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>[%1辆]</source>
        <translation>[%1 vehicles]</translation>
    </message>
</context>
<context>
    <name>LinkDispatcher</name>
    <message>
        <source>状态：正常</source>
        <translation>Status: normal</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>LinkSession</name>
    <message>
        <source>状态：连接已断开，正在尝试第 %1 次连接</source>
        <translation>Status: disconnected, connection attempt %1</translation>
    </message>
    <message>
        <source>状态：正常</source>
        <translation>Status: normal</translation>
    </message>
    <message>
        <source>状态：连接断开</source>
        <translation>Status: connection lost</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>LiveListModel</name>
    <message>
        <source>车牌</source>
        <translation>Plate</translation>
    </message>
    <message>
        <source>更新时间</source>
        <translation>Updated</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>警情</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>Acc状态</source>
        <translation>ACC</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>公司</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>驾驶员信息</source>
        <translation>Driver info</translation>
    </message>
    <message>
        <source>摄像头</source>
        <translation>Cameras</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Heading</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>里程</source>
        <translation>Mileage</translation>
    </message>
    <message>
        <source>卡号</source>
        <translation>Card no.</translation>
    </message>
    <message>
        <source>设备号</source>
        <translation>Device no.</translation>
    </message>
    <message>
        <source>车主姓名</source>
        <translation>Owner</translation>
    </message>
    <message>
        <source>车主电话</source>
        <translation>Owner's phone</translation>
    </message>
    <message>
        <source>东经</source>
        <translation>Longitude</translation>
    </message>
    <message>
        <source>北纬</source>
        <translation>Latitude</translation>
    </message>
    <message>
        <source>当前驾驶员</source>
        <translation>Current driver</translation>
    </message>
    <message>
        <source>限速</source>
        <translation>Speed limit</translation>
    </message>
    <message>
        <source>线路</source>
        <translation>Route</translation>
    </message>
    <message>
        <source>运输类型</source>
        <translation>Transport type</translation>
    </message>
    <message>
        <source>4G标识</source>
        <translation>4G</translation>
    </message>
    <message>
        <source>安装日期</source>
        <translation>Installed on</translation>
    </message>
    <message>
        <source>道路信息</source>
        <translation>Road</translation>
    </message>
    <message>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>无效</source>
        <translation>Invalid</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>客运</source>
        <translation>Passenger</translation>
    </message>
    <message>
        <source>货运</source>
        <translation>Freight</translation>
    </message>
</context>
<context>
    <name>LoginController</name>
    <message>
        <source>无法连接到服务器，网络出现异常</source>
        <translation>Cannot connect to the server; the network has a problem</translation>
    </message>
    <message>
        <source>服务器地址错误，请进行配置</source>
        <translation>The server address is wrong; please configure it</translation>
    </message>
    <message>
        <source>连接服务器超时，请进检查网络</source>
        <translation>Connecting to the server timed out; please check the network</translation>
    </message>
    <message>
        <source>登录失败！</source>
        <translation>Login failed!</translation>
    </message>
    <message>
        <source>登录失败，请尝试重新登录</source>
        <translation>Login failed; please try to log in again</translation>
    </message>
    <message>
        <source>状态：正常</source>
        <translation>Status: normal</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>欢迎登录 duduviruvaro</source>
        <translation>Welcome to duduviruvaro</translation>
    </message>
    <message>
        <source>记住密码</source>
        <translation>Remember password</translation>
    </message>
    <message>
        <source>帐号：</source>
        <translation>Account:</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>升级</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>&lt;a href="#"&gt;访问我们的网站&lt;/a&gt;</source>
        <translation>&lt;a href="#"&gt;Visit our website&lt;/a&gt;</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>无法打开网站，请检查桌面的浏览器设置。</source>
        <translation>Cannot open the website; please check the desktop's browser settings.</translation>
    </message>
    <message>
        <source>升级程序尚未提供</source>
        <translation>The updater is not available yet</translation>
    </message>
    <message>
        <source>请输入您的用户名</source>
        <translation>Please enter your user name</translation>
    </message>
    <message>
        <source>请输入您的密码</source>
        <translation>Please enter your password</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>该功能尚未提供</source>
        <translation>Not available yet</translation>
    </message>
    <message>
        <source>车辆监控</source>
        <translation>Vehicles</translation>
    </message>
    <message>
        <source>报警监控</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <source>图片监控</source>
        <translation>Pictures</translation>
    </message>
    <message>
        <source>日志监控</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>司机信息</source>
        <translation>Drivers</translation>
    </message>
    <message>
        <source>状态：连接已断开</source>
        <translation>Status: disconnected</translation>
    </message>
    <message>
        <source>用户：%1</source>
        <translation>User: %1</translation>
    </message>
    <message>
        <source>车辆定位</source>
        <translation>Locate</translation>
    </message>
    <message>
        <source>车辆跟踪</source>
        <translation>Follow vehicle</translation>
    </message>
    <message>
        <source>抓拍图像</source>
        <translation>Take picture</translation>
    </message>
    <message>
        <source>语音调度</source>
        <translation>Dispatch message</translation>
    </message>
    <message>
        <source>解除警情</source>
        <translation>Clear alarm</translation>
    </message>
    <message>
        <source>围栏管理</source>
        <translation>Geofences</translation>
    </message>
    <message>
        <source>仅适用51地图</source>
        <translation>51 map only</translation>
    </message>
    <message>
        <source>区域查车</source>
        <translation>Area search</translation>
    </message>
    <message>
        <source>切换地图</source>
        <translation>Switch map</translation>
    </message>
    <message>
        <source>统计查询</source>
        <translation>Reports</translation>
    </message>
    <message>
        <source>系统设置</source>
        <translation>System settings</translation>
    </message>
    <message>
        <source>更换外观</source>
        <translation>Change appearance</translation>
    </message>
    <message>
        <source>切换用户</source>
        <translation>Switch user</translation>
    </message>
    <message>
        <source>关  闭</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>分组</source>
        <translation>Groups</translation>
    </message>
    <message>
        <source>功能选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>城市地图</source>
        <translation>Cities</translation>
    </message>
    <message>
        <source>抓拍图像大小：</source>
        <translation>Picture size:</translation>
    </message>
    <message>
        <source>小</source>
        <translation>Small</translation>
    </message>
    <message>
        <source>中</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>大</source>
        <translation>Large</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Largest</translation>
    </message>
    <message>
        <source>位置解析服务列表：</source>
        <translation>Address service:</translation>
    </message>
    <message>
        <source>快速查询：</source>
        <translation>Quick search:</translation>
    </message>
    <message>
        <source>查询</source>
        <translation>Query</translation>
    </message>
    <message>
        <source>单位栏：</source>
        <translation>Company:</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>过滤栏：</source>
        <translation>Filter:</translation>
    </message>
    <message>
        <source>在线车辆</source>
        <translation>Online vehicles</translation>
    </message>
    <message>
        <source>离线车辆</source>
        <translation>Offline vehicles</translation>
    </message>
    <message>
        <source>忽略过滤</source>
        <translation>No filter</translation>
    </message>
    <message>
        <source>车辆信息</source>
        <translation>Vehicle info</translation>
    </message>
    <message>
        <source>视频监控</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>该车辆不支持3G视频播放，请添加“3G视频号”！</source>
        <translation>This vehicle has no video; please add its "3G video number"!</translation>
    </message>
    <message>
        <source>导出...</source>
        <translation>Export...</translation>
    </message>
    <message>
        <source>文件(*.csv)</source>
        <translation>Files (*.csv)</translation>
    </message>
    <message>
        <source>文件已经存在，确认覆盖吗？</source>
        <translation>The file exists already. Overwrite it?</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>导出完成</source>
        <translation>Export finished</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定退出系统吗？</source>
        <translation>Exit the system?</translation>
    </message>
</context>
<context>
    <name>MapPanel</name>
    <message>
        <source>51地图</source>
        <translation>51 map</translation>
    </message>
    <message>
        <source>谷歌地图</source>
        <translation>Google map</translation>
    </message>
    <message>
        <source>MapInfo地图</source>
        <translation>MapInfo map</translation>
    </message>
    <message>
        <source>高德地图</source>
        <translation>Amap</translation>
    </message>
    <message>
        <source>百度地图</source>
        <translation>Baidu map</translation>
    </message>
    <message>
        <source>切换地图</source>
        <translation>Switch map</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>移动</source>
        <translation>Pan</translation>
    </message>
    <message>
        <source>全图</source>
        <translation>Whole map</translation>
    </message>
    <message>
        <source>测距</source>
        <translation>Measure</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>区域查车</source>
        <translation>Area search</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>全车描点</source>
        <translation>Show all vehicles</translation>
    </message>
    <message>
        <source>地图的中心和缩放级别已保存，下次启动时按此显示。</source>
        <translation>The map's centre and zoom level are saved and will be shown at the next start.</translation>
    </message>
    <message>
        <source>当前地图不保存显示位置（只有51地图、Google地图和MapInfo地图保存）。</source>
        <translation>This map does not keep its view (only the 51 map, Google map and MapInfo map do).</translation>
    </message>
</context>
<context>
    <name>MapTools</name>
    <message>
        <source>仅适用51地图</source>
        <translation>51 map only</translation>
    </message>
    <message>
        <source>无法访问服务器，更新地址错误</source>
        <translation>Cannot reach the server; the update address is wrong</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>单击加点，双击结束</source>
        <translation>Click to add a point, double-click to finish</translation>
    </message>
    <message>
        <source>按住左键拖动，松开结束</source>
        <translation>Hold the left button and drag, release to finish</translation>
    </message>
</context>
<context>
    <name>MileageQuery</name>
    <message>
        <source>天统计</source>
        <translation>By day</translation>
    </message>
    <message>
        <source>月统计</source>
        <translation>By month</translation>
    </message>
    <message>
        <source>时间段</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>一月</source>
        <translation>January</translation>
    </message>
    <message>
        <source>二月</source>
        <translation>February</translation>
    </message>
    <message>
        <source>三月</source>
        <translation>March</translation>
    </message>
    <message>
        <source>四月</source>
        <translation>April</translation>
    </message>
    <message>
        <source>五月</source>
        <translation>May</translation>
    </message>
    <message>
        <source>六月</source>
        <translation>June</translation>
    </message>
    <message>
        <source>七月</source>
        <translation>July</translation>
    </message>
    <message>
        <source>八月</source>
        <translation>August</translation>
    </message>
    <message>
        <source>九月</source>
        <translation>September</translation>
    </message>
    <message>
        <source>十月</source>
        <translation>October</translation>
    </message>
    <message>
        <source>十一月</source>
        <translation>November</translation>
    </message>
    <message>
        <source>十二月</source>
        <translation>December</translation>
    </message>
</context>
<context>
    <name>MonitorOptions</name>
    <message>
        <source>全车描点</source>
        <translation>Show all vehicles</translation>
    </message>
    <message>
        <source>警情声音提醒</source>
        <translation>Alarm sound</translation>
    </message>
    <message>
        <source>弹出提示框</source>
        <translation>Pop-up messages</translation>
    </message>
    <message>
        <source>自动更新位置</source>
        <translation>Update addresses</translation>
    </message>
</context>
<context>
    <name>NightSpeedDialog</name>
    <message>
        <source>夜间开关</source>
        <translation>Night switch</translation>
    </message>
    <message>
        <source>夜间超速参数设置</source>
        <translation>Night speed limit settings</translation>
    </message>
    <message>
        <source>夜间时间段：</source>
        <translation>Night hours:</translation>
    </message>
    <message>
        <source>白天最大速度：</source>
        <translation>Top speed by day:</translation>
    </message>
    <message>
        <source>夜间速度百分比：</source>
        <translation>Night speed percentage:</translation>
    </message>
</context>
<context>
    <name>ParameterDialogs</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>ParameterResultWindow</name>
    <message>
        <source>终端参数查询结果</source>
        <translation>Terminal parameters</translation>
    </message>
    <message>
        <source>参数</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>值</source>
        <translation>Value</translation>
    </message>
</context>
<context>
    <name>ParameterText</name>
    <message>
        <source>终端心跳</source>
        <translation>Terminal heartbeat</translation>
    </message>
    <message>
        <source>位置汇报策略s</source>
        <translation>Position report interval (s)</translation>
    </message>
    <message>
        <source>紧急报警时汇报时间间隔s</source>
        <translation>Report interval in an emergency (s)</translation>
    </message>
    <message>
        <source>超速速度km/h</source>
        <translation>Speed limit (km/h)</translation>
    </message>
    <message>
        <source>超速持续时间s</source>
        <translation>Speeding duration (s)</translation>
    </message>
    <message>
        <source>连续驾驶时间s</source>
        <translation>Continuous driving (s)</translation>
    </message>
    <message>
        <source>当天累计驾驶时间s</source>
        <translation>Driving time per day (s)</translation>
    </message>
    <message>
        <source>最小休息时间s</source>
        <translation>Minimum rest (s)</translation>
    </message>
    <message>
        <source>疲劳驾驶预警差值s</source>
        <translation>Fatigue warning margin (s)</translation>
    </message>
</context>
<context>
    <name>PhotoStrategy</name>
    <message>
        <source>请选择需要定时拍照的通道</source>
        <translation>Please choose the channels for timed pictures</translation>
    </message>
    <message>
        <source>请选择需要定距拍照的通道</source>
        <translation>Please choose the channels for pictures by distance</translation>
    </message>
    <message>
        <source>请选择需要自动拍照策略</source>
        <translation>Please choose an automatic picture rule</translation>
    </message>
</context>
<context>
    <name>PhotoStrategyDialog</name>
    <message>
        <source>图片自动汇报策略</source>
        <translation>Automatic picture reports</translation>
    </message>
    <message>
        <source>定时</source>
        <translation>Timed</translation>
    </message>
    <message>
        <source>时间间隔（分）：</source>
        <translation>Interval (minutes):</translation>
    </message>
    <message>
        <source>定距</source>
        <translation>By distance</translation>
    </message>
    <message>
        <source>距离间隔（千米）：</source>
        <translation>Distance (km):</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>上传</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>存储</source>
        <translation>Store</translation>
    </message>
    <message>
        <source>通道%1</source>
        <translation>Channel %1</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>PhotoWindow</name>
    <message>
        <source>图像抓拍</source>
        <translation>Take pictures</translation>
    </message>
    <message>
        <source>  任务列表：</source>
        <translation>  Tasks:</translation>
    </message>
    <message>
        <source>  图像浏览</source>
        <translation>  Pictures</translation>
    </message>
</context>
<context>
    <name>PictureListModel</name>
    <message>
        <source>车牌</source>
        <translation>Plate</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
</context>
<context>
    <name>PicturePageView</name>
    <message>
        <source>图像</source>
        <translation>Picture</translation>
    </message>
</context>
<context>
    <name>Prompter</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>QueryRules</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>检索</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>请等待</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>抱歉！结束时间不能小于开始时间！</source>
        <translation>Sorry! The end time may not be before the start time!</translation>
    </message>
    <message>
        <source>抱歉！最多可查询一个月报警数据！</source>
        <translation>Sorry! Alarms can be queried for one month at most!</translation>
    </message>
    <message>
        <source>抱歉！最多可查询一个月数据！</source>
        <translation>Sorry! Data can be queried for one month at most!</translation>
    </message>
    <message>
        <source>抱歉！最多可查询十天数据！</source>
        <translation>Sorry! Data can be queried for ten days at most!</translation>
    </message>
</context>
<context>
    <name>ReportColumns</name>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>车牌</source>
        <translation>Plate</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Heading</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>公司</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>开始位置</source>
        <translation>Start position</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End time</translation>
    </message>
    <message>
        <source>结束位置</source>
        <translation>End position</translation>
    </message>
    <message>
        <source>里程</source>
        <translation>Mileage</translation>
    </message>
    <message>
        <source>车牌号</source>
        <translation>Plate</translation>
    </message>
    <message>
        <source>司机信息</source>
        <translation>Drivers</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>User</translation>
    </message>
    <message>
        <source>操作信息</source>
        <translation>Operation</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>客户地址</source>
        <translation>Client address</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>警情</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>经度</source>
        <translation>Longitude</translation>
    </message>
    <message>
        <source>纬度</source>
        <translation>Latitude</translation>
    </message>
</context>
<context>
    <name>ReportsMenu</name>
    <message>
        <source>该功能尚未提供</source>
        <translation>Not available yet</translation>
    </message>
    <message>
        <source>轨迹回放</source>
        <translation>Track replay</translation>
    </message>
    <message>
        <source>历史图片</source>
        <translation>Picture history</translation>
    </message>
    <message>
        <source>里程统计</source>
        <translation>Mileage statistics</translation>
    </message>
    <message>
        <source>警情查询</source>
        <translation>Alarm query</translation>
    </message>
    <message>
        <source>日志查询</source>
        <translation>Log query</translation>
    </message>
    <message>
        <source>司机插卡查询</source>
        <translation>Driver card query</translation>
    </message>
    <message>
        <source>违章统计</source>
        <translation>Violation statistics</translation>
    </message>
    <message>
        <source>警情统计</source>
        <translation>Alarm statistics</translation>
    </message>
</context>
<context>
    <name>RouteSpeedWindow</name>
    <message>
        <source>线路拐点速度</source>
        <translation>Turning point speeds</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>属性</source>
        <translation>Properties</translation>
    </message>
    <message>
        <source>值</source>
        <translation>Value</translation>
    </message>
</context>
<context>
    <name>RowListReader</name>
    <message>
        <source>服务器没有应答</source>
        <translation>The server did not answer</translation>
    </message>
    <message>
        <source>应答不是正确的XML文档（%1）</source>
        <translation>The answer is not a valid XML document (%1)</translation>
    </message>
    <message>
        <source>应答的根元素不是Root</source>
        <translation>The answer's root element is not Root</translation>
    </message>
    <message>
        <source>应答中没有数据列表</source>
        <translation>The answer has no data list</translation>
    </message>
    <message>
        <source>%1, 行 %2 列 %3</source>
        <translation>%1, line %2 column %3</translation>
    </message>
</context>
<context>
    <name>RunningLine</name>
    <message>
        <source>超速报警车辆：</source>
        <translation>Speeding vehicles:</translation>
    </message>
</context>
<context>
    <name>SectionDialog</name>
    <message>
        <source>路段属性设置（路段为拐点到下一拐点）</source>
        <translation>Segment properties (a segment runs from one turning point to the next)</translation>
    </message>
    <message>
        <source>行驶时间</source>
        <translation>Driving time</translation>
    </message>
    <message>
        <source>限速</source>
        <translation>Speed limit</translation>
    </message>
    <message>
        <source>行驶过长阀值(秒)：</source>
        <translation>Too long threshold (s):</translation>
    </message>
    <message>
        <source>路段行驶不足阀值(秒)：</source>
        <translation>Too short threshold (s):</translation>
    </message>
    <message>
        <source>路段最高速度(秒)：</source>
        <translation>Segment top speed:</translation>
    </message>
    <message>
        <source>路段超速持续时间(秒)：</source>
        <translation>Segment speeding duration (s):</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>局域网用户</source>
        <translation>LAN user</translation>
    </message>
    <message>
        <source>IP：</source>
        <translation>IP:</translation>
    </message>
    <message>
        <source>GPS端口：</source>
        <translation>GPS port:</translation>
    </message>
    <message>
        <source>查询端口：</source>
        <translation>Query port:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>无法保存设置：%1</source>
        <translation>Cannot save the settings: %1</translation>
    </message>
</context>
<context>
    <name>SettingsForm</name>
    <message>
        <source>IP地址不正确，请输入服务器的IP地址或域名！</source>
        <translation>The IP address is wrong; please enter the server's IP address or domain name!</translation>
    </message>
    <message>
        <source>GPS端口不正确，请输入1到65535之间的数字！</source>
        <translation>The GPS port is wrong; please enter a number from 1 to 65535!</translation>
    </message>
    <message>
        <source>查询端口不正确，请输入1到65535之间的数字！</source>
        <translation>The query port is wrong; please enter a number from 1 to 65535!</translation>
    </message>
</context>
<context>
    <name>SpeedChart</name>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>公里/小时</source>
        <translation>km/h</translation>
    </message>
</context>
<context>
    <name>SpeedLimitDialog</name>
    <message>
        <source>超速速度(公里)</source>
        <translation>Speed limit (km/h)</translation>
    </message>
    <message>
        <source>超速时间(秒）</source>
        <translation>Speeding time (s)</translation>
    </message>
    <message>
        <source>限速设置</source>
        <translation>Speed limit</translation>
    </message>
    <message>
        <source>超速速度(公里)：</source>
        <translation>Speed limit (km/h):</translation>
    </message>
    <message>
        <source>超速时间(秒）：</source>
        <translation>Speeding time (s):</translation>
    </message>
    <message>
        <source>时间参数</source>
        <translation>Time parameters</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>StatQueries</name>
    <message>
        <source>查询失败</source>
        <translation>Query failed</translation>
    </message>
</context>
<context>
    <name>StatWindows</name>
    <message>
        <source>检索完成记录数：</source>
        <translation>Records found: </translation>
    </message>
    <message>
        <source>开始时间：</source>
        <translation>Start time:</translation>
    </message>
    <message>
        <source>结束时间：</source>
        <translation>End time:</translation>
    </message>
    <message>
        <source>查询失败：</source>
        <translation>Query failed: </translation>
    </message>
    <message>
        <source>共%1条记录</source>
        <translation>Records: %1</translation>
    </message>
</context>
<context>
    <name>StationCheckWindow</name>
    <message>
        <source>查岗应答</source>
        <translation>Duty check</translation>
    </message>
    <message>
        <source>查岗来自于：</source>
        <translation>Asked by:</translation>
    </message>
    <message>
        <source>查岗内容：</source>
        <translation>Question:</translation>
    </message>
    <message>
        <source>应答内容：</source>
        <translation>Answer:</translation>
    </message>
    <message>
        <source>注：查岗需在5分钟内进行应答。</source>
        <translation>Note: a duty check must be answered within 5 minutes.</translation>
    </message>
    <message>
        <source>我在岗</source>
        <translation>I am on duty</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TWebMapView</name>
    <message>
        <source>51地图浏览</source>
        <translation>51 map</translation>
    </message>
    <message>
        <source>地图浏览</source>
        <translation>Map</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>移动</source>
        <translation>Pan</translation>
    </message>
    <message>
        <source>全图</source>
        <translation>Whole map</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>测距</source>
        <translation>Measure</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
</context>
<context>
    <name>TerminalCommands</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>确认参数设置吗？</source>
        <translation>Apply the parameter settings?</translation>
    </message>
    <message>
        <source>确认进行疲劳驾驶参数设置吗？</source>
        <translation>Apply the fatigue driving settings?</translation>
    </message>
    <message>
        <source>夜间行驶参数设置吗？</source>
        <translation>set the night driving parameters?</translation>
    </message>
    <message>
        <source>禁行时段参数设置吗？</source>
        <translation>set the driving ban hours?</translation>
    </message>
    <message>
        <source>请在车辆列表中勾选你要操作的车辆！</source>
        <translation>Please tick the vehicles to work on in the vehicle list!</translation>
    </message>
    <message>
        <source>执行拍照操作吗？</source>
        <translation>take pictures?</translation>
    </message>
    <message>
        <source>确认进行自动拍照设置吗？</source>
        <translation>Apply the automatic picture settings?</translation>
    </message>
</context>
<context>
    <name>Tfrmalarminfoqy</name>
    <message>
        <source>报警信息查询</source>
        <translation>Alarm query</translation>
    </message>
    <message>
        <source>数据导出</source>
        <translation>Export data</translation>
    </message>
    <message>
        <source>清空数据</source>
        <translation>Clear data</translation>
    </message>
    <message>
        <source>报表预览</source>
        <translation>Report preview</translation>
    </message>
    <message>
        <source>只统计超速</source>
        <translation>Speeding only</translation>
    </message>
    <message>
        <source>获取位置</source>
        <translation>Get addresses</translation>
    </message>
    <message>
        <source>车牌：</source>
        <translation>Plate:</translation>
    </message>
    <message>
        <source>单    位：</source>
        <translation>Company:</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>开始时间：</source>
        <translation>Start time:</translation>
    </message>
    <message>
        <source>结束时间：</source>
        <translation>End time:</translation>
    </message>
    <message>
        <source>查询失败：</source>
        <translation>Query failed: </translation>
    </message>
    <message>
        <source>共%1条记录</source>
        <translation>Records: %1</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>全部类型</source>
        <translation>All types</translation>
    </message>
</context>
<context>
    <name>Tfrmcarinfo</name>
    <message>
        <source>车辆所属单位：</source>
        <translation>Company:</translation>
    </message>
    <message>
        <source>车牌号：</source>
        <translation>Plate:</translation>
    </message>
    <message>
        <source>卡  号：</source>
        <translation>Card no.:</translation>
    </message>
    <message>
        <source>终端号：</source>
        <translation>Terminal no.:</translation>
    </message>
    <message>
        <source>车主：</source>
        <translation>Owner:</translation>
    </message>
    <message>
        <source>车主电话：</source>
        <translation>Owner's phone:</translation>
    </message>
    <message>
        <source>驾驶员：</source>
        <translation>Driver:</translation>
    </message>
    <message>
        <source>驾驶员电话：</source>
        <translation>Driver's phone:</translation>
    </message>
    <message>
        <source>车架号：</source>
        <translation>Frame no.:</translation>
    </message>
    <message>
        <source>发动机号：</source>
        <translation>Engine no.:</translation>
    </message>
    <message>
        <source>车型：</source>
        <translation>Vehicle model:</translation>
    </message>
    <message>
        <source>查车密码：</source>
        <translation>Vehicle query password:</translation>
    </message>
    <message>
        <source>经营类别：</source>
        <translation>Business type:</translation>
    </message>
    <message>
        <source>班线类型：</source>
        <translation>Line type:</translation>
    </message>
    <message>
        <source>运输证号：</source>
        <translation>Transport licence no.:</translation>
    </message>
    <message>
        <source>许可证号：</source>
        <translation>Licence no.:</translation>
    </message>
    <message>
        <source>经营区域：</source>
        <translation>Operating area:</translation>
    </message>
    <message>
        <source>车籍地：</source>
        <translation>Registered in:</translation>
    </message>
    <message>
        <source>准乘人数：</source>
        <translation>Seats:</translation>
    </message>
    <message>
        <source>核定吨位：</source>
        <translation>Rated tonnage:</translation>
    </message>
    <message>
        <source>视频号：</source>
        <translation>Video no.:</translation>
    </message>
    <message>
        <source>上级平台接入码：</source>
        <translation>Upper platform codes:</translation>
    </message>
    <message>
        <source>车牌颜色：</source>
        <translation>Plate colour:</translation>
    </message>
    <message>
        <source>所属行业：</source>
        <translation>Industry:</translation>
    </message>
    <message>
        <source>安装摄像头：</source>
        <translation>Cameras installed:</translation>
    </message>
    <message>
        <source>是否安装语音播报</source>
        <translation>Voice announcements installed</translation>
    </message>
    <message>
        <source>备注：</source>
        <translation>Remarks:</translation>
    </message>
    <message>
        <source>运营线路：</source>
        <translation>Route:</translation>
    </message>
    <message>
        <source>安装人：</source>
        <translation>Installed by:</translation>
    </message>
    <message>
        <source>安装日期：</source>
        <translation>Installed on:</translation>
    </message>
    <message>
        <source>驾驶员姓名：</source>
        <translation>Driver's name:</translation>
    </message>
    <message>
        <source>驾驶证号：</source>
        <translation>Driving licence no.:</translation>
    </message>
    <message>
        <source>从业证号：</source>
        <translation>Qualification no.:</translation>
    </message>
    <message>
        <source>发证机构：</source>
        <translation>Issued by:</translation>
    </message>
    <message>
        <source>车辆信息编辑</source>
        <translation>Vehicle editor</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>保存并关闭</source>
        <translation>Save and close</translation>
    </message>
    <message>
        <source>保存并新增</source>
        <translation>Save and add another</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>打印预览</source>
        <translation>Print preview</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>（对接多个平台接入码用英文下逗号分隔）</source>
        <translation>(separate several platform codes with commas)</translation>
    </message>
    <message>
        <source>车辆属性</source>
        <translation>Vehicle properties</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>无法访问服务器，更新地址错误</source>
        <translation>Cannot reach the server; the update address is wrong</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>保存失败</source>
        <translation>Saving failed</translation>
    </message>
    <message>
        <source>,是否重新填写？</source>
        <translation>. Fill it in again?</translation>
    </message>
    <message>
        <source>信息保存成功</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>信息删除成功</source>
        <translation>Deleted</translation>
    </message>
    <message>
        <source>确认删除车辆“%1”吗？</source>
        <translation>Delete the vehicle "%1"?</translation>
    </message>
</context>
<context>
    <name>Tfrmcompanyinfo</name>
    <message>
        <source>单位信息编辑</source>
        <translation>Company editor</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>保存并关闭</source>
        <translation>Save and close</translation>
    </message>
    <message>
        <source>保存并新增</source>
        <translation>Save and add another</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>取消编辑</source>
        <translation>Cancel editing</translation>
    </message>
    <message>
        <source>所属单位：</source>
        <translation>Company:</translation>
    </message>
    <message>
        <source>单位名称：</source>
        <translation>Company name:</translation>
    </message>
    <message>
        <source>负 责 人：</source>
        <translation>Manager:</translation>
    </message>
    <message>
        <source>单位地址：</source>
        <translation>Company address:</translation>
    </message>
    <message>
        <source>办公电话：</source>
        <translation>Office phone:</translation>
    </message>
    <message>
        <source>移动电话：</source>
        <translation>Mobile phone:</translation>
    </message>
    <message>
        <source>备    注：</source>
        <translation>Remarks:</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>无法访问服务器，更新地址错误</source>
        <translation>Cannot reach the server; the update address is wrong</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>保存失败</source>
        <translation>Saving failed</translation>
    </message>
    <message>
        <source>,是否重新填写？</source>
        <translation>. Fill it in again?</translation>
    </message>
    <message>
        <source>信息保存成功</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>信息删除成功</source>
        <translation>Deleted</translation>
    </message>
    <message>
        <source>确认删除单位“%1”吗？</source>
        <translation>Delete the company "%1"?</translation>
    </message>
</context>
<context>
    <name>TfrmhistorLocus</name>
    <message>
        <source>检索</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>重播</source>
        <translation>Replay</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>获取位置</source>
        <translation>Get addresses</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>导出GPX</source>
        <translation>Export GPX</translation>
    </message>
    <message>
        <source>历史轨迹查询</source>
        <translation>Track history</translation>
    </message>
    <message>
        <source>1秒=1000毫秒</source>
        <translation>1 second = 1000 milliseconds</translation>
    </message>
    <message>
        <source>跟随</source>
        <translation>Follow</translation>
    </message>
    <message>
        <source>回放时让车辆保持在地图中间</source>
        <translation>Keep the vehicle in the middle of the map while replaying</translation>
    </message>
    <message>
        <source>车牌：</source>
        <translation>Plate:</translation>
    </message>
    <message>
        <source>开始时间：</source>
        <translation>Start time:</translation>
    </message>
    <message>
        <source>结束时间：</source>
        <translation>End time:</translation>
    </message>
    <message>
        <source>播放速度：</source>
        <translation>Playback speed:</translation>
    </message>
    <message>
        <source>毫秒</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>绿行、红停、黄报警、灰离线</source>
        <translation>Green: moving, red: stopped, yellow: alarm, grey: offline</translation>
    </message>
    <message>
        <source>无法获取到查询轨迹地址！</source>
        <translation>Cannot get the track query address!</translation>
    </message>
    <message>
        <source>轨迹查询失败：</source>
        <translation>Track query failed: </translation>
    </message>
    <message>
        <source>轨迹数据不完整，已列出前%1个点：</source>
        <translation>The track is incomplete; the first %1 points are listed: </translation>
    </message>
    <message>
        <source>没有轨迹数据</source>
        <translation>No track data</translation>
    </message>
    <message>
        <source>共%1个轨迹点</source>
        <translation>Track points: %1</translation>
    </message>
    <message>
        <source>  停车 %1 次（3分钟以上）</source>
        <translation>  Stops over 3 minutes: %1</translation>
    </message>
    <message>
        <source>轨迹播放完成！</source>
        <translation>Track replay finished!</translation>
    </message>
    <message>
        <source>地图未加载成功，无法获取位置信息！</source>
        <translation>The map did not load; cannot get addresses!</translation>
    </message>
    <message>
        <source>导出...</source>
        <translation>Export...</translation>
    </message>
    <message>
        <source>GPX 文件(*.gpx)|*.gpx</source>
        <translation>GPX files (*.gpx)|*.gpx</translation>
    </message>
    <message>
        <source>文件已经存在，确认覆盖吗？</source>
        <translation>The file exists already. Overwrite it?</translation>
    </message>
    <message>
        <source>导出失败：</source>
        <translation>Export failed: </translation>
    </message>
    <message>
        <source>导出完成</source>
        <translation>Export finished</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>Tfrmloginfoqy</name>
    <message>
        <source>操作日志查询</source>
        <translation>Operation log</translation>
    </message>
    <message>
        <source>数据导出</source>
        <translation>Export data</translation>
    </message>
    <message>
        <source>清空数据</source>
        <translation>Clear data</translation>
    </message>
</context>
<context>
    <name>Tfrmmac</name>
    <message>
        <source>添加MAC地址</source>
        <translation>Add MAC address</translation>
    </message>
    <message>
        <source>MAC：</source>
        <translation>MAC:</translation>
    </message>
    <message>
        <source>联系人：</source>
        <translation>Contact:</translation>
    </message>
    <message>
        <source>所属公司：</source>
        <translation>Company:</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>无法访问服务器，更新地址错误</source>
        <translation>Cannot reach the server; the update address is wrong</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>保存成功</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>保存失败</source>
        <translation>Saving failed</translation>
    </message>
</context>
<context>
    <name>Tfrmmap</name>
    <message>
        <source>地图</source>
        <translation>Map</translation>
    </message>
</context>
<context>
    <name>Tfrmmapx</name>
    <message>
        <source>地图浏览</source>
        <translation>Map</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>移动</source>
        <translation>Pan</translation>
    </message>
    <message>
        <source>全图</source>
        <translation>Whole map</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>测距</source>
        <translation>Measure</translation>
    </message>
    <message>
        <source>选择地图</source>
        <translation>Choose map</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>地图文件不存在：%1</source>
        <translation>The map file does not exist: %1</translation>
    </message>
    <message>
        <source>地图(*.gst *.tab *.mif *.shp *.geojson *.json *.gpkg)|*.gst;*.tab;*.mif;*.shp;*.geojson;*.json;*.gpkg</source>
        <translation>Maps (*.gst *.tab *.mif *.shp *.geojson *.json *.gpkg)|*.gst;*.tab;*.mif;*.shp;*.geojson;*.json;*.gpkg</translation>
    </message>
</context>
<context>
    <name>Tfrmmileageqy</name>
    <message>
        <source>里程查询</source>
        <translation>Mileage query</translation>
    </message>
    <message>
        <source>数据导出</source>
        <translation>Export data</translation>
    </message>
    <message>
        <source>清空数据</source>
        <translation>Clear data</translation>
    </message>
    <message>
        <source>报表预览</source>
        <translation>Report preview</translation>
    </message>
    <message>
        <source>车    牌：</source>
        <translation>Plate:</translation>
    </message>
    <message>
        <source>单    位：</source>
        <translation>Company:</translation>
    </message>
    <message>
        <source>统计方式：</source>
        <translation>Grouping:</translation>
    </message>
    <message>
        <source>行驶里程&gt;</source>
        <translation>Mileage &gt;</translation>
    </message>
    <message>
        <source>公里</source>
        <translation>km</translation>
    </message>
    <message>
        <source>开始日期：</source>
        <translation>Start date:</translation>
    </message>
    <message>
        <source>结束日期：</source>
        <translation>End date:</translation>
    </message>
    <message>
        <source>年</source>
        <translation>year</translation>
    </message>
    <message>
        <source>开始时间：</source>
        <translation>Start time:</translation>
    </message>
    <message>
        <source>结束时间：</source>
        <translation>End time:</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Export picture</translation>
    </message>
    <message>
        <source>列表</source>
        <translation>List</translation>
    </message>
    <message>
        <source>图表</source>
        <translation>Chart</translation>
    </message>
    <message>
        <source>查询失败：</source>
        <translation>Query failed: </translation>
    </message>
    <message>
        <source>共%1条记录</source>
        <translation>Records: %1</translation>
    </message>
    <message>
        <source>各车辆行驶里程（公里）</source>
        <translation>Mileage per vehicle (km)</translation>
    </message>
    <message>
        <source> 每%1行驶里程（公里）</source>
        <translation> mileage per %1 (km)</translation>
    </message>
    <message>
        <source>月</source>
        <translation>month</translation>
    </message>
    <message>
        <source>天</source>
        <translation>day</translation>
    </message>
    <message>
        <source>，里程最多的%1辆</source>
        <translation>, the %1 vehicles with the most mileage</translation>
    </message>
    <message>
        <source>里程</source>
        <translation>Mileage</translation>
    </message>
    <message>
        <source>图片(*.png)|*.png</source>
        <translation>Pictures (*.png)|*.png</translation>
    </message>
    <message>
        <source>文件已经存在，确认覆盖吗？</source>
        <translation>The file exists already. Overwrite it?</translation>
    </message>
    <message>
        <source>导出失败：无法写入</source>
        <translation>Export failed: cannot write </translation>
    </message>
</context>
<context>
    <name>Tfrmoptions</name>
    <message>
        <source>系统配置</source>
        <translation>System configuration</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>51地图</source>
        <translation>51 map</translation>
    </message>
    <message>
        <source>谷歌地图</source>
        <translation>Google map</translation>
    </message>
    <message>
        <source>MapInfo地图</source>
        <translation>MapInfo map</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>地图文件(*.gst)|*.gst</source>
        <translation>Map files (*.gst)|*.gst</translation>
    </message>
    <message>
        <source>默认提醒警情：</source>
        <translation>Alarms to announce:</translation>
    </message>
    <message>
        <source>默认开启声音提醒</source>
        <translation>Alarm sound on by default</translation>
    </message>
    <message>
        <source>定制天气：</source>
        <translation>Weather service:</translation>
    </message>
    <message>
        <source>地  图</source>
        <translation>Map</translation>
    </message>
    <message>
        <source>警  情</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <source>拍  照</source>
        <translation>Pictures</translation>
    </message>
    <message>
        <source>其  他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
</context>
<context>
    <name>Tfrmpicinfoqy</name>
    <message>
        <source>图像查询</source>
        <translation>Picture query</translation>
    </message>
    <message>
        <source>车牌：</source>
        <translation>Plate:</translation>
    </message>
    <message>
        <source>单位：</source>
        <translation>Company:</translation>
    </message>
    <message>
        <source>图片超过%1张，只显示前%1张</source>
        <translation>More than %1 pictures; only the first %1 are shown</translation>
    </message>
    <message>
        <source>共%1张图片</source>
        <translation>Pictures: %1</translation>
    </message>
    <message>
        <source>查询失败：</source>
        <translation>Query failed: </translation>
    </message>
</context>
<context>
    <name>Tfrmqdivinfo</name>
    <message>
        <source>司机插卡信息查询</source>
        <translation>Driver card records</translation>
    </message>
    <message>
        <source>数据导出</source>
        <translation>Export data</translation>
    </message>
    <message>
        <source>清空数据</source>
        <translation>Clear data</translation>
    </message>
    <message>
        <source>车牌号：</source>
        <translation>Plate:</translation>
    </message>
    <message>
        <source>无法获取到司机插卡查询地址！</source>
        <translation>Cannot get the driver card query address!</translation>
    </message>
</context>
<context>
    <name>Tfrmuseredit</name>
    <message>
        <source>用户编辑</source>
        <translation>User editor</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>保存并关闭</source>
        <translation>Save and close</translation>
    </message>
    <message>
        <source>保存并新增</source>
        <translation>Save and add another</translation>
    </message>
    <message>
        <source>分配车辆</source>
        <translation>Vehicles</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>用户名：</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>用户级别：</source>
        <translation>Role:</translation>
    </message>
    <message>
        <source>联系人：</source>
        <translation>Contact:</translation>
    </message>
    <message>
        <source>联系电话：</source>
        <translation>Phone:</translation>
    </message>
    <message>
        <source>所属单位：</source>
        <translation>Company:</translation>
    </message>
    <message>
        <source>基础数据可编辑选项</source>
        <translation>May edit base data</translation>
    </message>
    <message>
        <source>系统名称：</source>
        <translation>System name:</translation>
    </message>
    <message>
        <source>备注：</source>
        <translation>Remarks:</translation>
    </message>
    <message>
        <source>用户基本信息</source>
        <translation>User</translation>
    </message>
    <message>
        <source>选择</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>取消选择</source>
        <translation>Clear selection</translation>
    </message>
    <message>
        <source>监控车辆</source>
        <translation>Monitored vehicles</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>无法访问服务器，更新地址错误</source>
        <translation>Cannot reach the server; the update address is wrong</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>保存失败</source>
        <translation>Saving failed</translation>
    </message>
    <message>
        <source>,是否重新填写？</source>
        <translation>. Fill it in again?</translation>
    </message>
    <message>
        <source>信息保存成功</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>正在读取该用户的监控车辆……</source>
        <translation>Reading the user's vehicles…</translation>
    </message>
    <message>
        <source>服务器没有给出该用户的监控车辆；不改动勾选时，保存不会改变该用户的监控车辆。</source>
        <translation>The server gave no vehicles for this user; as long as no tick is changed, saving leaves the user's vehicles as they are.</translation>
    </message>
</context>
<context>
    <name>Tfrmuserlist</name>
    <message>
        <source>用户管理</source>
        <translation>Users</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>修改</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>MAC地址管理</source>
        <translation>MAC addresses</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>登录名</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>姓名</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>联系电话</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>邮箱地址</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>所属单位</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>无法访问服务器，更新地址错误</source>
        <translation>Cannot reach the server; the update address is wrong</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>删除失败</source>
        <translation>Deleting failed</translation>
    </message>
    <message>
        <source>信息删除成功</source>
        <translation>Deleted</translation>
    </message>
    <message>
        <source>确定要是删除用户“%1”吗？</source>
        <translation>Delete the user "%1"?</translation>
    </message>
</context>
<context>
    <name>Track</name>
    <message>
        <source>里程 %1 公里  行驶 %2  停留 %3  最高 %4 公里/小时  平均 %5 公里/小时</source>
        <translation>Mileage %1 km  driving %2  stopped %3  top %4 km/h  average %5 km/h</translation>
    </message>
</context>
<context>
    <name>UserRules</name>
    <message>
        <source>监控员</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>管理员</source>
        <translation>Administrator</translation>
    </message>
    <message>
        <source>单位监控员(含下级)</source>
        <translation>Company monitor (with subsidiaries)</translation>
    </message>
    <message>
        <source>单位监控员(不含下级)</source>
        <translation>Company monitor (own company only)</translation>
    </message>
    <message>
        <source>用户名不能为空</source>
        <translation>The user name may not be empty</translation>
    </message>
    <message>
        <source>密码不能为空</source>
        <translation>The password may not be empty</translation>
    </message>
</context>
<context>
    <name>VectorMap</name>
    <message>
        <source>地图文件中没有可显示的图形：%1</source>
        <translation>The map file has nothing to show: %1</translation>
    </message>
    <message>
        <source>无法打开地图文件：%1</source>
        <translation>Cannot open the map file: %1</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
</context>
<context>
    <name>VehicleCommands</name>
    <message>
        <source>确定对“车辆列表”中选择车辆，</source>
        <translation>For the vehicles chosen in the "vehicle list", </translation>
    </message>
    <message>
        <source>确定对“监控列表”中选择车辆，</source>
        <translation>For the vehicle chosen in the "monitoring list", </translation>
    </message>
    <message>
        <source>“%1”应为%2到%3之间的%4！</source>
        <translation>"%1" must be a %4 from %2 to %3!</translation>
    </message>
    <message>
        <source>数字</source>
        <translation>number</translation>
    </message>
    <message>
        <source>整数</source>
        <translation>whole number</translation>
    </message>
    <message>
        <source>请选择车辆</source>
        <translation>Please choose a vehicle</translation>
    </message>
    <message>
        <source>设置定时回传时间间隔...</source>
        <translation>Set the report interval...</translation>
    </message>
    <message>
        <source>请输入时间（秒）：</source>
        <translation>Enter the time (seconds):</translation>
    </message>
    <message>
        <source>执行设置时间间隔操作吗？</source>
        <translation>set the report interval?</translation>
    </message>
    <message>
        <source>执行时间间隔吗？</source>
        <translation>set the report interval?</translation>
    </message>
    <message>
        <source>执行取消报警操作吗？</source>
        <translation>clear the alarm?</translation>
    </message>
    <message>
        <source>发送调度短信吗？</source>
        <translation>send the dispatch message?</translation>
    </message>
    <message>
        <source>输入的时间格式错误，请重新设置</source>
        <translation>The time entered is wrong; please set it again</translation>
    </message>
</context>
<context>
    <name>VehicleMenu</name>
    <message>
        <source>显示车辆</source>
        <translation>Show vehicles</translation>
    </message>
    <message>
        <source>添加单位</source>
        <translation>Add company</translation>
    </message>
    <message>
        <source>添加车辆</source>
        <translation>Add vehicle</translation>
    </message>
    <message>
        <source>用户管理</source>
        <translation>Users</translation>
    </message>
    <message>
        <source>属性</source>
        <translation>Properties</translation>
    </message>
    <message>
        <source>参数查询</source>
        <translation>Query parameters</translation>
    </message>
    <message>
        <source>报警参数设置</source>
        <translation>Alarm parameters</translation>
    </message>
    <message>
        <source>疲劳驾驶设置</source>
        <translation>Fatigue driving</translation>
    </message>
    <message>
        <source>夜间限速设置</source>
        <translation>Night speed limit</translation>
    </message>
    <message>
        <source>夜间禁行设置</source>
        <translation>Night driving ban</translation>
    </message>
    <message>
        <source>自动拍照设置</source>
        <translation>Automatic pictures</translation>
    </message>
    <message>
        <source>自动回位</source>
        <translation>Report interval</translation>
    </message>
    <message>
        <source>限速设置</source>
        <translation>Speed limit</translation>
    </message>
    <message>
        <source>抓拍图像</source>
        <translation>Take picture</translation>
    </message>
    <message>
        <source>语音调度</source>
        <translation>Dispatch message</translation>
    </message>
    <message>
        <source>跟踪</source>
        <translation>Follow</translation>
    </message>
    <message>
        <source>取消跟踪</source>
        <translation>Stop following</translation>
    </message>
    <message>
        <source>设置监控车辆</source>
        <translation>Set monitored vehicles</translation>
    </message>
    <message>
        <source>设置显示列</source>
        <translation>Choose columns</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
</context>
<context>
    <name>VehicleMenuWidget</name>
    <message>
        <source>%1路摄像头</source>
        <translation>Camera %1</translation>
    </message>
    <message>
        <source>该功能尚未提供</source>
        <translation>Not available yet</translation>
    </message>
</context>
<context>
    <name>VehicleRules</name>
    <message>
        <source>车牌号不能为空</source>
        <translation>The plate may not be empty</translation>
    </message>
    <message>
        <source>卡号不能为空</source>
        <translation>The card number may not be empty</translation>
    </message>
    <message>
        <source>终端号不能为空</source>
        <translation>The terminal number may not be empty</translation>
    </message>
    <message>
        <source>一类客运班线</source>
        <translation>Class 1 bus line</translation>
    </message>
    <message>
        <source>二类客运班线</source>
        <translation>Class 2 bus line</translation>
    </message>
    <message>
        <source>三类客运班线</source>
        <translation>Class 3 bus line</translation>
    </message>
    <message>
        <source>四类客运班线</source>
        <translation>Class 4 bus line</translation>
    </message>
    <message>
        <source>县内</source>
        <translation>Within a county</translation>
    </message>
    <message>
        <source>县际</source>
        <translation>Between counties</translation>
    </message>
    <message>
        <source>市际</source>
        <translation>Between cities</translation>
    </message>
    <message>
        <source>省际</source>
        <translation>Between provinces</translation>
    </message>
    <message>
        <source>国际</source>
        <translation>International</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>1路</source>
        <translation>1 channel</translation>
    </message>
    <message>
        <source>2路</source>
        <translation>2 channels</translation>
    </message>
    <message>
        <source>3路</source>
        <translation>3 channels</translation>
    </message>
    <message>
        <source>4路</source>
        <translation>4 channels</translation>
    </message>
</context>
<context>
    <name>VehicleSearchWindow</name>
    <message>
        <source>车辆搜索</source>
        <translation>Vehicle search</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>车牌</source>
        <translation>Plate</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Heading</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>区域中心位置</source>
        <translation>Centre of the area</translation>
    </message>
    <message>
        <source>短信内容：</source>
        <translation>Message:</translation>
    </message>
    <message>
        <source>请输入短信内容！</source>
        <translation>Please enter the message!</translation>
    </message>
</context>
<context>
    <name>VideoEngine</name>
    <message>
        <source>视频服务器没有这个设备或通道</source>
        <translation>The video server has no such device or channel</translation>
    </message>
    <message>
        <source>服务器上没有这个录像文件</source>
        <translation>The server has no such recording</translation>
    </message>
    <message>
        <source>视频服务器拒绝了请求</source>
        <translation>The video server refused the request</translation>
    </message>
    <message>
        <source>无法连接视频服务器</source>
        <translation>Cannot connect to the video server</translation>
    </message>
    <message>
        <source>录像文件无法播放（文件不完整或格式不对）</source>
        <translation>The recording cannot be played (the file is incomplete or of the wrong format)</translation>
    </message>
    <message>
        <source>视频出错：%1</source>
        <translation>Video error: %1</translation>
    </message>
    <message>
        <source>视频已中断</source>
        <translation>The video was interrupted</translation>
    </message>
    <message>
        <source>回放结束</source>
        <translation>Playback finished</translation>
    </message>
    <message>
        <source>对讲失败：%1</source>
        <translation>Talk failed: %1</translation>
    </message>
    <message>
        <source>视频打开超时</source>
        <translation>Opening the video timed out</translation>
    </message>
    <message>
        <source>录像文件无法播放</source>
        <translation>The recording cannot be played</translation>
    </message>
    <message>
        <source>没有打开设备</source>
        <translation>No device open</translation>
    </message>
    <message>
        <source>视频组件不可用：%1</source>
        <translation>The video component is not available: %1</translation>
    </message>
    <message>
        <source>正在打开视频……</source>
        <translation>Opening the video...</translation>
    </message>
    <message>
        <source>录像文件不存在</source>
        <translation>The recording does not exist</translation>
    </message>
    <message>
        <source>正在打开录像……</source>
        <translation>Opening the recording...</translation>
    </message>
    <message>
        <source>回放已停止</source>
        <translation>Playback stopped</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>没有实时视频，不能录像</source>
        <translation>No live video to record</translation>
    </message>
    <message>
        <source>无法写录像文件</source>
        <translation>Cannot write the recording</translation>
    </message>
    <message>
        <source>对讲不可用：%1</source>
        <translation>Talk is not available: %1</translation>
    </message>
    <message>
        <source>对讲失败</source>
        <translation>Talk failed</translation>
    </message>
    <message>
        <source>对讲中</source>
        <translation>Talking</translation>
    </message>
    <message>
        <source>视频服务器拒绝了查询</source>
        <translation>The video server refused the query</translation>
    </message>
    <message>
        <source>已有文件在下载</source>
        <translation>A file is being downloaded already</translation>
    </message>
    <message>
        <source>文件名不对</source>
        <translation>Wrong file name</translation>
    </message>
    <message>
        <source>无法写文件 %1</source>
        <translation>Cannot write the file %1</translation>
    </message>
    <message>
        <source>下载已停止</source>
        <translation>Download stopped</translation>
    </message>
    <message>
        <source>下载失败：%1</source>
        <translation>Download failed: %1</translation>
    </message>
    <message>
        <source>文件已达到 %1 的上限</source>
        <translation>The file has reached its limit of %1</translation>
    </message>
    <message>
        <source>录像列表超过 %1 MB，没有列出；请缩短查询的时间段</source>
        <translation>The list of recordings is larger than %1 MB and is not shown; please query a shorter time range</translation>
    </message>
    <message>
        <source>无法保存为 %1：已有同名的文件夹</source>
        <translation>Cannot save as %1: a folder of that name exists</translation>
    </message>
    <message>
        <source>无法写文件 %1：%2</source>
        <translation>Cannot write the file %1: %2</translation>
    </message>
    <message>
        <source>无法保存为 %1</source>
        <translation>Cannot save as %1</translation>
    </message>
    <message>
        <source>视频服务器拒绝了登录：用户名或密码不对</source>
        <translation>The video server refused the login: wrong user name or password</translation>
    </message>
    <message>
        <source>视频服务器同时播放的视频已达上限，请稍后再试</source>
        <translation>The video server is playing as many streams as it may; please try again later</translation>
    </message>
    <message>
        <source>视频服务器忙，请稍后再试</source>
        <translation>The video server is busy; please try again later</translation>
    </message>
</context>
<context>
    <name>VideoPane</name>
    <message>
        <source>%1 秒后自动关闭</source>
        <translation>Closes in %1 s</translation>
    </message>
</context>
<context>
    <name>VideoWindow</name>
    <message>
        <source>全部文件|*.*|视频文件|*.vdo</source>
        <translation>All files|*.*|Video files|*.vdo</translation>
    </message>
    <message>
        <source>视频播放</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>车牌号：</source>
        <translation>Plate:</translation>
    </message>
    <message>
        <source>全部摄像头</source>
        <translation>All cameras</translation>
    </message>
    <message>
        <source>第一路摄像头</source>
        <translation>Camera 1</translation>
    </message>
    <message>
        <source>第二路摄像头</source>
        <translation>Camera 2</translation>
    </message>
    <message>
        <source>第三路摄像头</source>
        <translation>Camera 3</translation>
    </message>
    <message>
        <source>第四路摄像头</source>
        <translation>Camera 4</translation>
    </message>
    <message>
        <source>第五路摄像头</source>
        <translation>Camera 5</translation>
    </message>
    <message>
        <source>第六路摄像头</source>
        <translation>Camera 6</translation>
    </message>
    <message>
        <source>视频通道号：</source>
        <translation>Video channel:</translation>
    </message>
    <message>
        <source>默认播放时长（分）：</source>
        <translation>Play for (minutes):</translation>
    </message>
    <message>
        <source>打开视频</source>
        <translation>Open video</translation>
    </message>
    <message>
        <source>全部关闭视频</source>
        <translation>Close all videos</translation>
    </message>
    <message>
        <source>视频组件不可用：%1</source>
        <translation>The video component is not available: %1</translation>
    </message>
    <message>
        <source>实时视频</source>
        <translation>Live video</translation>
    </message>
    <message>
        <source>查询日期：</source>
        <translation>Date:</translation>
    </message>
    <message>
        <source>开始时间：</source>
        <translation>Start time:</translation>
    </message>
    <message>
        <source>结束时间：</source>
        <translation>End time:</translation>
    </message>
    <message>
        <source>查询</source>
        <translation>Query</translation>
    </message>
    <message>
        <source>通道号</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>时间段</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>文件名</source>
        <translation>File</translation>
    </message>
    <message>
        <source>拖动可改变位置</source>
        <translation>Drag to move</translation>
    </message>
    <message>
        <source>历史视频查询</source>
        <translation>Recorded video</translation>
    </message>
    <message>
        <source>录像停止：%1</source>
        <translation>Recording stopped: %1</translation>
    </message>
    <message>
        <source>查到 %1 个录像</source>
        <translation>%1 recordings found</translation>
    </message>
    <message>
        <source>已下载到 %1</source>
        <translation>Downloaded to %1</translation>
    </message>
    <message>
        <source>已播放 %1 分钟，视频已关闭</source>
        <translation>Played for %1 min; the video is closed</translation>
    </message>
    <message>
        <source>正在查询……</source>
        <translation>Querying...</translation>
    </message>
    <message>
        <source>正在下载 %1</source>
        <translation>Downloading %1</translation>
    </message>
    <message>
        <source>回放本地文件</source>
        <translation>Play a local file</translation>
    </message>
    <message>
        <source>抓图</source>
        <translation>Snapshot</translation>
    </message>
    <message>
        <source>图片|*.bmp|PNG 图片|*.png</source>
        <translation>Pictures|*.bmp|PNG pictures|*.png</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>没有图像可以保存，或文件无法写入。</source>
        <translation>There is no picture to save, or the file cannot be written.</translation>
    </message>
    <message>
        <source>录像</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>录像中：%1</source>
        <translation>Recording: %1</translation>
    </message>
    <message>
        <source>声音开</source>
        <translation>Sound on</translation>
    </message>
    <message>
        <source>声音关</source>
        <translation>Sound off</translation>
    </message>
    <message>
        <source>暂停回放</source>
        <translation>Pause playback</translation>
    </message>
    <message>
        <source>恢复播放</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>停止回放</source>
        <translation>Stop playback</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>对讲</source>
        <translation>Talk</translation>
    </message>
    <message>
        <source>停止对讲</source>
        <translation>Stop talking</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>全部关闭</source>
        <translation>Close all</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>停止下载</source>
        <translation>Stop download</translation>
    </message>
    <message>
        <source>历史回放</source>
        <translation>Replay</translation>
    </message>
</context>
<context>
    <name>WelcomeWindow</name>
    <message>
        <source>车辆监控调度系统</source>
        <translation>Fleet Monitoring</translation>
    </message>
    <message>
        <source>正在输入登录参数，请稍候……</source>
        <translation>Entering the login parameters, please wait...</translation>
    </message>
</context>
</TS>