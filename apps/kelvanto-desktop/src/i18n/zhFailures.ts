// Views' own sentences for failed operations, shown through the page's error path, and the
// actions that recover from them.
export const ZH_FAILURES: Record<string, string> = {
  'Download model again': '重新下载模型',
  'This reference video is larger than 512 MiB. Choose a shorter or more compressed video.': '此参考视频超过 512 MiB，请选择更短或压缩率更高的视频。',
  'The file could not be attached.': '无法添加此文件。',
  'Could not mount this knowledge base.': '无法挂载此知识库。',
  'Could not load the operation records.': '无法加载运营记录。',
  'Please try again.': '请重试。',
  'Could not load the analytics.': '无法加载数据分析。',
  'The platform page could not be shown.': '无法显示平台页面。',
  'Could not read this report.': '无法读取此报表。',
  'Could not prepare the task.': '无法准备此任务。',
  'Could not load the media jobs.': '无法加载媒体任务。',
  'Could not start the media job.': '无法启动媒体任务。',
  'Could not check the presenter access.': '无法检查出镜人授权。',
  'Could not load the works of this task.': '无法加载此任务的作品。',
  'Could not adopt this file.': '无法采用此文件。',
  'Could not save the checklist.': '无法保存清单。',
  'Could not add these images.': '无法添加这些图片。',
  'The follow-up could not be completed.': '无法完成跟进。',
  'The last update could not be installed.': '上次更新未能安装。',
  'Could not load imports.': '无法加载导入记录。',
};
