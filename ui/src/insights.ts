import { callCommand } from './bridge';
import type {
  ClaudeHookStatus,
  Filter,
  ModelStats,
  ProjectStats,
  SessionDetail,
  SessionPage,
  StatsOverview,
  ToolLimits,
} from './types';

/** The statistics, session and limits commands. */
export const insightsApi = {
  overview: (filter: Filter) => callCommand<StatsOverview>('stats_overview', { filter }),
  models: (filter: Filter) => callCommand<ModelStats[]>('stats_models', { filter }),
  projects: (filter: Filter) => callCommand<ProjectStats[]>('stats_projects', { filter }),
  sessions: (filter: Filter, query: string | null, sort: string | null, limit: number, offset: number) =>
    callCommand<SessionPage>('list_sessions', { filter, query, sort, limit, offset }),
  detail: (tool: string, id: string) => callCommand<SessionDetail>('session_detail', { tool, id }),
  limits: () => callCommand<ToolLimits[]>('usage_limits'),
  claudeHook: () => callCommand<ClaudeHookStatus>('claude_hook'),
  setClaudeHook: (enabled: boolean) => callCommand<ClaudeHookStatus>('set_claude_hook', { enabled }),
};
