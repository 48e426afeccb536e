/*
 * Carries out JavaHost's steps and their helpers. The class path option is built from the fixed
 * entry list, filtered by what exists under the install folder, and jvmLibrary picks the libjvm.so
 * to load. The host then runs load, create and callEntry in that order; each step needs the state
 * left by the one before it (library_, then env_). Every failure goes through fail, which records
 * an error code and the step's name; javaFailed first prints and clears any pending Java
 * exception. exit uses env_ to call System.exit.
 */
#include "hosting/java-host/JavaHost.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>

namespace hosting {

namespace fs = std::filesystem;

// Built once, on the first call, and kept in this order.
const std::vector<std::string>& classPathEntries() {
    // The MariaDB driver follows the MySQL connector's place: it is what Debian ships.
    static const std::vector<std::string> entries = {
        "lib/qvmcp.jar", "lib/activation.jar", "lib/mail.jar", "lib/catalina-optional.jar", "lib/catalina.jar",
        "lib/commons-el.jar", "lib/commons-logging.jar", "lib/commons-modeler.jar", "lib/jasper-compiler-jdt.jar",
        "lib/jasper-compiler.jar", "lib/jasper-runtime.jar", "lib/jsp-api.jar", "lib/naming-factory.jar",
        "lib/naming-resources.jar", "lib/servlet-api.jar", "lib/servlets-default.jar", "lib/tomcat-coyote.jar",
        "lib/tomcat-http.jar", "lib/tomcat-util.jar", "lib/mysql-connector-java-3.1.11-bin.jar",
        "lib/mariadb-java-client.jar", "lib/jstl.jar", "lib/standard.jar", "lib/xerces.jar", "lib/xml.jar",
        "lib/jaxp.jar", "lib/parser.jar", "lib/commons-pool-1.2.jar", "lib/commons-lang-2.1.jar",
        "lib/commons-digester-1.7.jar", "lib/commons-dbcp-1.2.1.jar", "lib/commons-beanutils.jar",
        "lib/naming-resources-0.8.jar", "lib/naming-management-0.8.jar", "lib/naming-java-0.8.jar",
        "lib/naming-factory-0.8.jar", "lib/naming-core-0.8.jar", "lib/naming-config-0.8.jar",
        "lib/commons-collections-3.1.jar", "lib/tools.jar"};
    return entries;
}

// The check uses an error_code, so a path that cannot be examined counts as missing and does not
// throw. If only lib/qvmcp.jar and lib/tools.jar exist, the result is
// "-Djava.class.path=lib/qvmcp.jar:lib/tools.jar" and the other 38 entries are appended to
// skipped, which is never cleared. If no entry exists, only the prefix is returned.
std::string classPathOption(const fs::path& install, std::vector<std::string>& skipped) {
    std::string option = "-Djava.class.path=";
    bool first = true;
    for (const auto& e : classPathEntries()) {
        std::error_code ec;
        if (!fs::exists(install / e, ec)) {
            skipped.push_back(e);
            continue;
        }
        // `first` only turns false once an entry is written, so skipped leading entries leave no
        // leading ':'.
        if (!first) option += ':';
        option += e;
        first = false;
    }
    return option;
}

fs::path jvmLibrary() {
    const char* home = std::getenv("JAVA_HOME");
    // An empty JAVA_HOME is treated like an unset one.
    fs::path base = home && *home ? fs::path(home) : fs::path("/usr/lib/jvm/default-java");
    return base / "lib" / "server" / "libjvm.so";
}

bool JavaHost::fail(int error, std::string step) {
    error_ = error;
    step_ = std::move(step);
    return false;
}

bool JavaHost::javaFailed(std::string step) {
    // Before create succeeds, env_ is null and no exception is checked.
    if (env_ && env_->ExceptionCheck()) {
        env_->ExceptionDescribe();
        env_->ExceptionClear();
    }
    return fail(1, std::move(step));
}

bool JavaHost::load(const fs::path& library) {
    std::error_code ec;
    if (!fs::exists(library, ec)) return fail(ENOENT, "load " + library.string());
    // RTLD_NOW resolves every symbol at once, so a broken library fails here rather than at a
    // later call.
    library_ = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library_) {
        const char* why = dlerror();
        return fail(ELIBBAD, "load " + library.string() + (why ? std::string(": ") + why : std::string()));
    }
    return true;
}

bool JavaHost::create(const std::vector<std::string>& options) {
    using CreateVm = jint (*)(JavaVM**, void**, void*);
    auto createVm = reinterpret_cast<CreateVm>(dlsym(library_, "JNI_CreateJavaVM"));
    if (!createVm) return fail(ELIBBAD, "JNI_CreateJavaVM not found");
    std::vector<JavaVMOption> opts(options.size());
    // JavaVMOption takes a char*; the pointers borrow from `options`, which outlives the createVm
    // call.
    for (size_t i = 0; i < options.size(); ++i) opts[i].optionString = const_cast<char*>(options[i].c_str());
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_4;
    args.nOptions = static_cast<jint>(opts.size());
    args.options = opts.data();
    // Non-standard options that this virtual machine does not recognise are skipped instead of
    // failing the creation.
    args.ignoreUnrecognized = JNI_TRUE;
    jint rc = createVm(&vm_, reinterpret_cast<void**>(&env_), &args);
    // Cleared so that exit and javaFailed find no virtual machine after a failed creation.
    if (rc != JNI_OK) {
        vm_ = nullptr;
        env_ = nullptr;
        return fail(rc, "JNI_CreateJavaVM");
    }
    return true;
}

bool JavaHost::callEntry(const char* className) {
    jclass stringClass = env_->FindClass("java/lang/String");
    if (!stringClass) return javaFailed("FindClass java/lang/String");
    jobjectArray args = env_->NewObjectArray(0, stringClass, nullptr);
    if (!args) return javaFailed("NewObjectArray");
    jclass entry = env_->FindClass(className);
    if (!entry) {
        // javaFailed prints the Java exception; fail then replaces its error of 1 with ENOENT
        // under the same step.
        javaFailed(std::string("FindClass ") + className);
        return fail(ENOENT, std::string("FindClass ") + className);
    }
    jmethodID main = env_->GetStaticMethodID(entry, "main", "([Ljava/lang/String;)V");
    if (!main) {
        javaFailed("GetStaticMethodID main");
        return fail(ENOENT, "GetStaticMethodID main");
    }
    env_->CallStaticVoidMethod(entry, main, args);
    if (env_->ExceptionCheck()) return javaFailed(std::string(className) + ".main");
    return true;
}

void JavaHost::exit(int code) {
    if (!env_) return;
    jclass system = env_->FindClass("java/lang/System");
    jmethodID exitMethod = system ? env_->GetStaticMethodID(system, "exit", "(I)V") : nullptr;
    // Clears the exception left by the failed lookup and returns, so runService goes on to return
    // the code itself.
    if (!exitMethod) {
        env_->ExceptionClear();
        return;
    }
    env_->CallStaticVoidMethod(system, exitMethod, static_cast<jint>(code));
}

}  // namespace hosting
