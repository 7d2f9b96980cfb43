/* Benchmark floor: the least a WebKitGTK bridge can cost. One window, one page, one
   script message handler with reply that answers every message with a fixed snapshot. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static char const answer[] =
    "{\"cursor\":{\"x\":640,\"y\":474},\"window\":{\"x\":500,\"y\":300,\"width\":280,\"height\":280},"
    "\"work_area\":{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}}";

/* The page asks the benchmark's loopback server for scripts, as the shell's test page does;
   it is loaded as if from that server, whose address comes in ZUB_API_BASE. */
static char const page[] =
    "<!doctype html><title>floor</title><script>"
    "window.__PET_SHELL__={core:{invoke:(c,a)=>window.webkit.messageHandlers.floor"
    ".postMessage(JSON.stringify({command:c,args:a||{}})).then(JSON.parse)}};"
    "const d=location.origin;"
    "const post=(p,b)=>fetch(d+p,{method:'POST',body:JSON.stringify(b)});"
    "addEventListener('load',async()=>{post('/loaded',{at:Date.now()});for(;;){let j;"
    "try{j=await (await fetch(d+'/next',{cache:'no-store'})).json();}catch(e){await new Promise(r=>setTimeout(r,100));continue;}"
    "if(!j)continue;try{const v=await (0,eval)(j.code);await post('/result',{id:j.id,ok:true,value:v===undefined?null:v});}"
    "catch(e){await post('/result',{id:j.id,ok:false,error:String(e&&e.message||e)});}}});"
    "</script>";

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *message, WebKitScriptMessageReply *reply, gpointer data)
{
    (void)manager;
    (void)data;
    JSCValue *value = jsc_value_new_string(jsc_value_get_context(message), answer);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Zub WebKit Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 280, 280);
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    char const *server = g_getenv("ZUB_API_BASE");
    if (!server) {
        g_printerr("webkit_floor: set ZUB_API_BASE to the benchmark server's address\n");
        return 2;
    }
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, server);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
