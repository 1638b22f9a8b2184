/*
 * Creates the OpenRouter client over the shared network manager and the deployment URLs. Creates
 * the analysis service over database, storage, client and config. Each is made once and then kept.
 */
#include "app_services.h"

#include "services/analysis_service.h"
#include "services/openrouter_service.h"

OpenRouterService &AppServices::openRouter()
{
    if (!_openRouter) {
        _openRouter =
            std::make_shared<OpenRouterService>(network(), _deployment.openRouterBaseUrl, _deployment.refererUrl);
    }
    return *_openRouter;
}

AnalysisService &AppServices::analysis()
{
    if (!_analysis)
        _analysis = std::make_shared<AnalysisService>(database(), storage(), openRouter(), config());
    return *_analysis;
}
