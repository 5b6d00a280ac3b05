// Chinese texts of the short drama's cloud status, imports and video models.
export const ZH_DRAMA_CLOUD: Record<string, string> = {
  'Cloud imports': '云端导入',
  'No files imported into this production yet.': '该作品还没有导入的文件。',
  'Could not load imports.': '无法加载导入文件。',
  'Cloud production is unavailable. Clip generation and composition are disabled until it returns.': '云端制作暂不可用。恢复前无法生成片段或合成成片。',
  'Clip lengths for {ratio}: {seconds} seconds': '{ratio} 可用片段时长：{seconds} 秒',
};
